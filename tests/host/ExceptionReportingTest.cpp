/*
 * Throws through ThrowEffectException and reads back what the exception carries: its types,
 * location, function, description and call stack. Boost's get_error_info gives a null pointer for
 * an absent item, so the tests assert the pointers before they dereference them. In the tests with
 * their own try block, a successful catch returns early and reaching FAIL means that nothing was
 * thrown.
 */
#include <proc/effects/shared/ProcExceptions.h>
#include <proc/effects/shared/ThrowEffect.h>

#include "support/ExceptionChecks.h"

#include <algorithm>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Vornak::Proc::Internal::ThrowEffectException;

TEST(ThrowEffectException, IsCaughtAsEveryTypeOfTheChain)
{
    Vornak::Testing::ExpectEffectException(
        [] { ThrowEffectException("Matrix", "Invalid matrix size, multiplication impossible"); },
        "Invalid matrix size, multiplication impossible", "Matrix");
}

TEST(ThrowEffectException, RecordsTheLocationOfTheCall)
{
    // The throwing call must stay exactly two lines below this one, because the check expects line
    // + 2.
    const int line = __LINE__;
    try {
        // The indentation matters too: the call starts in column 9, and its 20-character name puts
        // the parenthesis in column 29.
        ThrowEffectException("operator /", "Division by zero!");
    } catch (const Vornak::Proc::EffectException& e) {
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        const int* throwLine = boost::get_error_info<boost::throw_line>(e);
        const int* column = boost::get_error_info<boost::throw_column>(e);
        ASSERT_TRUE(file && throwLine && column);
        EXPECT_STREQ(*file, __FILE__);
        EXPECT_EQ(*throwLine, line + 2);
        // clang names the start of the call, g++ its opening parenthesis.
        EXPECT_TRUE(*column == 9 || *column == 29) << *column;
        EXPECT_EQ(Vornak::Testing::ThrowFunction(e), "operator /");
        // Boost's report names the function and the description.
        const std::string report = boost::diagnostic_information(e);
        EXPECT_NE(report.find("operator /"), std::string::npos);
        EXPECT_NE(report.find("Division by zero!"), std::string::npos);
        return;
    }
    FAIL() << "no exception";
}

TEST(ThrowEffectException, CarriesTheCallStackOfTheThrowingThread)
{
    try {
        // Catching the Boost base class shows that the stack can be read without naming the
        // effect's type.
        ThrowEffectException("XYZ2LMS", "Unknown chromatic adaptation type");
    } catch (const boost::exception& e) {
        const std::string* stack = boost::get_error_info<Vornak::ErrorCallStack>(e);
        ASSERT_NE(stack, nullptr);
        // Several frames, one per line.
        EXPECT_GE(std::count(stack->begin(), stack->end(), '\n'), 3);
        return;
    }
    FAIL() << "no exception";
}

} // namespace
