// Symbol visibility for the host stand-in library.
#pragma once

#if defined(_WIN32)
#if defined(VORNAK_HOST_BUILDING)
#define VORNAK_HOST_API __declspec(dllexport)
#else
#define VORNAK_HOST_API __declspec(dllimport)
#endif
#else
#define VORNAK_HOST_API __attribute__((visibility("default")))
#endif
