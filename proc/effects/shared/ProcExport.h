// Symbol visibility of the processing library. Everything is hidden unless
// marked: the exported functions, the range constants and the exception types.
#pragma once

#if defined(_WIN32)
#if defined(VORNAK_PROC_BUILDING)
#define VORNAK_PROC_API __declspec(dllexport)
#else
#define VORNAK_PROC_API __declspec(dllimport)
#endif
#define VORNAK_PROC_EXCEPTION_API VORNAK_PROC_API
#else
#define VORNAK_PROC_API __attribute__((visibility("default")))
#define VORNAK_PROC_EXCEPTION_API __attribute__((visibility("default")))
#endif
