// Property lists: one property per line, empty lines ignored, each formula
// built by expression callbacks and announced by `property`.

#include "kivo/parser/parser.h"
#include "kivo/parser/scanner.h"
#include "kivo/parser/trace_builder.h"

#include <gtest/gtest.h>

using zalmir_test::TraceBuilder;

TEST(PropertyList, formulasPerLine)
{
    struct Case
    {
        const char* text;
        int32_t result;
        const char* expected;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"\n\n\n", 0, ""},
        {"E<> p\n\nA[] q\n", 0, "exprId(p) exprUnary(60) property exprId(q) exprUnary(63) property"},
        {"E[] p\r\nA<> q", 0, "exprId(p) exprUnary(61) property exprId(q) exprUnary(62) property"},
        {"E<> deadlock", 0, "exprDeadlock exprUnary(60) property"},
        // The path prefixes take everything up to a leads-to.
        {"A[] p --> q", 0, "exprId(p) exprUnary(63) exprId(q) exprBinary(64) property"},
        {"A<> x > 1 and y", 0,
         "exprId(x) exprNar(1) exprBinary(25) exprId(y) exprBinary(10) exprUnary(62) property"},
        {"A[ p U q ]\nA[ a[0] W b ]", 0,
         "exprId(p) exprId(q) exprBinary(65) property"
         " exprId(a) exprNar(0) exprArray exprId(b) exprBinary(66) property"},
        {"E[] forall (i : int[0,1]) a[i]", 0,
         "exprNar(0) exprNar(1) typeBoundedInt(0) exprForAllBegin(i) exprId(a) exprId(i) exprArray"
         " exprForAllEnd(i) exprUnary(61) property"},
        {"x < 3", 0, "exprId(x) exprNar(3) exprBinary(20) property"},
        // control is never a keyword: the ':' after it ends the parse.
        {"control: A[] safe", -1,
         "exprId(control) property error(syntax error, unexpected ':', expecting $end)"},
        // Two properties on one line.
        {"E<> p E<> q", -1,
         "exprId(p) exprUnary(60) property error(syntax error, unexpected T_EF, expecting $end)"},
        // The lines before an error have been delivered.
        {"E<> p\nA[] q +", -1,
         "exprId(p) exprUnary(60) property exprId(q) error(syntax error, unexpected $end)"},
    };
    for (const Case& c : cases) {
        TraceBuilder builder;
        EXPECT_EQ(c.result, KIVO::parsePropertyString(c.text, &builder)) << c.text;
        EXPECT_EQ(c.expected, builder.trace()) << c.text;
    }
}

TEST(PropertyList, overTheCallersBuffer)
{
    YY_BUFFER_STATE buffer = kivo__scan_string("E<> a\nA[] b");
    TraceBuilder builder;
    EXPECT_EQ(0, KIVO::parsePropertyText(&builder));
    kivo__delete_buffer(buffer);
    EXPECT_EQ("exprId(a) exprUnary(60) property exprId(b) exprUnary(63) property", builder.trace());
}
