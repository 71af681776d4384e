// Checks of the exception contract shared by the in-library and the
// across-the-boundary tests.
#pragma once

#include <proc/effects/shared/ProcExceptions.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>

#include <gtest/gtest.h>

#include <string>

#include <boost/version.hpp>
#if BOOST_VERSION <= 108100
// Boost 1.81 records the throw column and declares its reader a friend of
// boost::exception, but does not define it yet.
namespace boost::exception_detail {
template <> struct get_info<throw_column> {
    static int* get(const exception& x) { return x.throw_column_ != -1 ? &x.throw_column_ : nullptr; }
};
} // namespace boost::exception_detail
#endif

namespace Vornak::Testing {

inline std::string Description(const boost::exception& e)
{
    const std::string* text = boost::get_error_info<Vornak::ErrorDescription>(e);
    return text ? *text : std::string("<none>");
}

inline std::string ThrowFunction(const boost::exception& e)
{
    const char* const* function = boost::get_error_info<boost::throw_function>(e);
    return function ? std::string(*function) : std::string("<none>");
}

// Runs body, which must throw an EffectException, and checks that it is
// caught as every type of the chain with its description and throw function.
template <typename Body>
void ExpectEffectException(Body body, const std::string& description, const std::string& function)
{
    const auto check = [&](const boost::exception& e) {
        EXPECT_EQ(Description(e), description);
        EXPECT_EQ(ThrowFunction(e), function);
        const std::string* stack = boost::get_error_info<Vornak::ErrorCallStack>(e);
        ASSERT_NE(stack, nullptr);
        EXPECT_FALSE(stack->empty());
    };
    // clang-format off
    try { body(); ADD_FAILURE() << "no exception"; }
    catch (const boost::wrapexcept<Proc::EffectException>& e) { check(e); }
    try { body(); ADD_FAILURE() << "no exception"; }
    catch (const Proc::EffectException& e) { check(e); }
    try { body(); ADD_FAILURE() << "no exception"; }
    catch (const Proc::ProcException& e) { check(e); }
    try { body(); ADD_FAILURE() << "no exception"; }
    catch (const Vornak::Exception& e) { check(e); }
    try { body(); ADD_FAILURE() << "no exception"; }
    catch (const boost::exception& e) { check(e); }
    try { body(); ADD_FAILURE() << "no exception"; }
    catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find(description), std::string::npos) << "what() carries the description";
        const auto* info = dynamic_cast<const boost::exception*>(&e);
        ASSERT_NE(info, nullptr);
        check(*info);
    }
    // clang-format on

    // An exception pointer taken in the handler rethrows the same exception.
    boost::exception_ptr pointer;
    try {
        body();
    } catch (...) {
        pointer = boost::current_exception();
    }
    ASSERT_TRUE(pointer);
    try {
        boost::rethrow_exception(pointer);
        ADD_FAILURE() << "no exception";
    } catch (const Proc::EffectException& e) {
        check(e);
    }
}

} // namespace Vornak::Testing
