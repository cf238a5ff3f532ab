#ifndef ZALMIR_TESTS_KIVO_DEEP_TYPES_H
#define ZALMIR_TESTS_KIVO_DEEP_TYPES_H

// A model (textual syntax) with a type in every place that declares one,
// each built as a chain of type names as deep as asked: what the stages
// from the parser to the search must take up to the depth limit of types.

#include "kivo/type.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zalmir_test
{
    inline const std::string TYPE_TOO_DEEP = "$Type_is_too_deep._Limit_depth_is_1000.";

    /// text with every "@p" replaced by previous and every "@n" by name.
    inline std::string fillNames(std::string text, const std::string& previous, const std::string& name)
    {
        for (const auto& [marker, value] :
             {std::pair<std::string, std::string>{"@p", previous}, {"@n", name}}) {
            for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
                text.replace(at, marker.size(), value);
                at += value.size();
            }
        }
        return text;
    }

    /// Type names N0, N1, ..., each defined by the one before: first defines
    /// N0 (its name is "@n"), link defines Nk from N(k-1) ("@p"). A use of
    /// N0 is firstDepth deep and each link adds linkDepth levels.
    struct TypeChain
    {
        const char* first;
        const char* link;
        uint32_t firstDepth;
        uint32_t linkDepth;

        /// The type definitions of a chain named name, and the name whose
        /// use is `depth` deep (at least firstDepth); a plain renaming adds
        /// the last level when the links do not meet the depth exactly.
        std::pair<std::string, std::string> build(const std::string& name, uint32_t depth) const
        {
            std::string previous = name + "0";
            std::string text = fillNames(first, "", previous);
            uint32_t reached = firstDepth;
            for (uint32_t k = 1; reached < depth; ++k) {
                const std::string next = name + std::to_string(k);
                const bool rename = depth - reached < linkDepth;
                text += fillNames(rename ? "typedef @p @n;" : link, previous, next);
                reached += rename ? 1 : linkDepth;
                previous = next;
            }
            return {text, previous};
        }
    };

    inline const TypeChain RANGE_CHAIN{"typedef int[0,1] @n;", "typedef @p @n;", 3, 1};
    inline const TypeChain RECORD_CHAIN{"typedef struct { int x; bool b; } @n;",
                                        "typedef struct { int x; @p y; } @n;", 4, 2};
    inline const TypeChain ARRAY_CHAIN{"typedef int[0,1] @n;", "typedef @p @n[1];", 3, 2};
    inline const TypeChain CONST_CHAIN{"typedef int[0,1] @n;", "typedef const @p @n;", 3, 2};
    inline const TypeChain CHANNEL_CHAIN{"typedef urgent chan @n;", "typedef @p @n;", 3, 1};
    inline const TypeChain SCALAR_CHAIN{"typedef scalar[2] @n;", "typedef @p @n;", 4, 1};

    /// i becomes k + n + e on P1's first edge, which needs g1 == g2 and
    /// a1 == a2 and sends on c (Q receives); PS is a set of two processes.
    inline const char* const DEEP_TYPES_MODEL = R"(int i;
%DEFINITIONS%
%RECORD% g1, g2;
%ARRAY% a1, a2;
const %CONST% k = 1;
meta %META% m;
%CHANNEL% c;
%SCALAR% q;
struct { %FIELD% f; int z; } h;
chan priority default < c;
int f(%PARAMETER% &p) {
    %LOCAL% l;
    for (j : %ITERATION%) { l = l; }
    return p == p;
}
%RETURN% r() { return 0; }
process P(const %TEMPLATE_PARAMETER% n) {
    %TEMPLATE_LOCAL% t;
    state A, B;
    init A;
    trans A -> B { select e : %SELECT%; guard g1 == g2 && a1 == a2 && forall (j : %QUANTIFIER%) j >= 0;
                   sync c!; assign g1 = g2, a1 = a2, t = t, i = k + n + e; },
          B -> A { };
}
process Q() { state A; init A; trans A -> A { sync c?; }; }
process PS(const %PROCESS_SET% id) { state A; init A; }
P1 = P(0);
system P1, Q, PS;
)";

    /// A place of the model that declares a type: its marker, the chain its
    /// type is made of, and the levels the place adds around the chain's
    /// type (a prefix, a record; the set of PS adds a process and an array
    /// level over its constant parameter).
    struct TypePlace
    {
        const char* name;
        const TypeChain* chain;
        uint32_t around;
    };

    inline const std::vector<TypePlace> TYPE_PLACES = {
        {"RECORD", &RECORD_CHAIN, 0},        {"ARRAY", &ARRAY_CHAIN, 0},
        {"CONST", &CONST_CHAIN, 1},          {"META", &RECORD_CHAIN, 1},
        {"CHANNEL", &CHANNEL_CHAIN, 0},      {"SCALAR", &SCALAR_CHAIN, 0},
        {"FIELD", &RECORD_CHAIN, 1},         {"PARAMETER", &RECORD_CHAIN, 0},
        {"LOCAL", &ARRAY_CHAIN, 0},          {"ITERATION", &RANGE_CHAIN, 0},
        {"RETURN", &RANGE_CHAIN, 0},         {"TEMPLATE_PARAMETER", &RANGE_CHAIN, 1},
        {"TEMPLATE_LOCAL", &ARRAY_CHAIN, 0}, {"SELECT", &RANGE_CHAIN, 0},
        {"QUANTIFIER", &RANGE_CHAIN, 0},     {"PROCESS_SET", &RANGE_CHAIN, 3},
    };

    /// The model with the place named `deep` at the given depth and every
    /// other one at the depth `others` (0: the first name of its chain),
    /// each chain named after its place.
    inline std::string deepTypesModel(const std::string& deep = "", uint32_t depth = 0,
                                      uint32_t others = KIVO::MAX_TYPE_DEPTH)
    {
        std::string text = DEEP_TYPES_MODEL;
        std::string definitions;
        for (const TypePlace& place : TYPE_PLACES) {
            const uint32_t wanted = place.name == deep ? depth : others;
            const uint32_t chainDepth = wanted > place.around ? wanted - place.around : 0;
            const auto [chain, name] = place.chain->build(place.name, chainDepth);
            definitions += chain + "\n";
            const std::string marker = std::string("%") + place.name + "%";
            text.replace(text.find(marker), marker.size(), name);
        }
        const std::string marker = "%DEFINITIONS%";
        text.replace(text.find(marker), marker.size(), definitions);
        return text;
    }
}

#endif
