#ifndef ZALMIR_TESTS_VERIFIER_EXACT_NUMBER_H
#define ZALMIR_TESTS_VERIFIER_EXACT_NUMBER_H

// GCC's optimiser takes the library's zero-initialised limbs for possibly
// uninitialised once it inlines them (a false positive in the library).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/multiprecision/cpp_int.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace checker_test
{
    /// Exact numbers of any size, for values that must not round (the clock
    /// values of a replayed concrete trace). Without expression templates
    /// every operation yields a value.
    using Rational = boost::multiprecision::number<boost::multiprecision::cpp_rational_backend,
                                                   boost::multiprecision::et_off>;
    using Integer = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>,
                                                  boost::multiprecision::et_off>;
}

#endif
