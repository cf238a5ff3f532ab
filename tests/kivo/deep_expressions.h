#ifndef ZALMIR_TESTS_KIVO_DEEP_EXPRESSIONS_H
#define ZALMIR_TESTS_KIVO_DEEP_EXPRESSIONS_H

// A model (textual syntax) with an expression in every place that holds
// one, each built as a flat chain as deep as asked: what the stages from
// the parser to the search must take up to the depth limit of expressions.

#include "kivo/expression.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zalmir_test
{
    inline const std::string TOO_DEEP = "$Expression_is_too_deep._Limit_depth_is_1000.";

    /// Process P1 goes from A (invariant x <= 5) to B when i == 0, sending
    /// on c[1] (Q always receives) and resetting x and i; back to A when
    /// x >= 1, resetting x. f(0) is 1 and N is the chain's length less one.
    inline const char* const DEEP_MODEL = R"(int i;
clock x;
chan c[2];
const int N = %CONST%;
int[0, %RANGE%] r;
int a[%SIZE%];
int f(int p) {
    int s = %LOCAL%;
    if (%IF%) { s = s + 1; }
    while (%WHILE%) { p--; }
    for (s = 0; %FOR%; s++) { }
    return %RETURN%;
}
process P(const int k) {
    state A { %INVARIANT% }, B;
    init A;
    trans A -> B { select e : int[0, %SELECT%]; guard %GUARD%; sync c[%SYNC%]!; assign %ASSIGN%; },
          B -> A { guard %CLOCK_GUARD%; assign x = 0; };
}
process Q() {
    state A;
    init A;
    trans A -> A { sync c[1]?; };
}
P1 = P(%ARGUMENT%);
system P1, Q;
)";

    /// An expression as a chain: first, then part as often as it takes to
    /// make the place's tree `depth` deep, where first is firstDepth deep,
    /// each part adds a level and the place adds `around` levels (a
    /// subscript and a synchronisation, say).
    struct DeepPlace
    {
        const char* name;
        const char* first;
        const char* part;
        uint32_t firstDepth;
        uint32_t around;

        std::string text(uint32_t depth) const
        {
            std::string chain = first;
            for (uint32_t d = firstDepth + around; d < depth; ++d) {
                chain += part;
            }
            return chain;
        }
    };

    inline const std::vector<DeepPlace> DEEP_PLACES = {
        {"CONST", "0", " + 1", 1, 0},          {"RANGE", "1", " + 0", 1, 0},
        {"SIZE", "1", " * 1", 1, 1},  // indices range over [0, size - 1]
        {"LOCAL", "p", " + 0", 1, 0},          {"IF", "p == 0", " || p == 0", 2, 0},
        {"WHILE", "p > 0", " && p > 0", 2, 0}, {"FOR", "s < 1", " && s < 1", 2, 0},
        {"RETURN", "s", " - 0", 1, 0},         {"INVARIANT", "x <= 5", " && x <= 5", 2, 0},
        {"SELECT", "1", " + 0", 1, 0},         {"GUARD", "i == k", " || i == k", 2, 0},
        {"SYNC", "1", " * 1", 1, 2},  // c[...]!
        {"ASSIGN", "x = 0", ", i = 0", 2, 0},  {"CLOCK_GUARD", "x >= 1", " && x >= 1", 2, 0},
        {"ARGUMENT", "0", " + 0", 1, 0},
    };

    /// The model with the place named `deep` at the given depth and every
    /// other one at the depth `others` (0: first alone), the places'
    /// expressions made as `places` say.
    inline std::string deepModel(const std::string& deep = "", uint32_t depth = 0,
                                 const std::vector<DeepPlace>& places = DEEP_PLACES,
                                 uint32_t others = KIVO::MAX_EXPRESSION_DEPTH)
    {
        std::string text = DEEP_MODEL;
        for (const DeepPlace& place : places) {
            const std::string marker = std::string("%") + place.name + "%";
            text.replace(text.find(marker), marker.size(), place.text(place.name == deep ? depth : others));
        }
        return text;
    }
}

#endif
