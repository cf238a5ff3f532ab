#ifndef ZALMIR_KIVO_EXPRESSION_KINDS_H
#define ZALMIR_KIVO_EXPRESSION_KINDS_H

// One row per expression kind, expanded from the kind list of kivo/kinds.h:
// what a node of the kind holds, how it prints, and which classes it belongs
// to. Every stage that dispatches on kinds asks here instead of keeping a
// list of its own, so a new kind is either in every answer or in none.

#include "kivo/kinds.h"

#include <cstdint>

namespace KIVO
{
    /// Arity of a kind whose value field counts its operands (lists, calls).
    constexpr int32_t ARITY_BY_VALUE = -1;
    /// Precedence of a kind that has none; asking a node of it for its
    /// precedence throws.
    constexpr int32_t NO_PRECEDENCE = -1000;

    /// How the printer lays out a node of the kind around its operator text.
    /// "Closed" operands are parenthesised when they bind looser than the
    /// node, "open" ones also when they bind equally; "bare" ones never.
    enum class notation_t : uint8_t
    {
        SPECIAL,       ///< a rule of the printer's own (or no operator at all)
        INFIX,         ///< operand 0 closed, text, operand 1 open: groups to the left
        INFIX_BARE,    ///< operand 0 bare, text, operand 1 bare
        PREFIX,        ///< text, operand 0 closed
        PREFIX_BARE,   ///< text, operand 0 bare
        POSTFIX,       ///< operand 0 closed, text
        POSTFIX_BARE,  ///< operand 0 bare, text
        WORD           ///< the text alone
    };

    /// Class bits of an expression kind.
    enum kind_class_t : uint32_t
    {
        CLASS_ARITHMETIC = 1u << 0,  ///< integer operators: + - * / % & | ^ << >> <? >? and unary minus
        CLASS_LOGICAL = 1u << 1,     ///< && || !
        CLASS_COMPARISON = 1u << 2,  ///< < <= == != >= >
        CLASS_QUANTIFIER = 1u << 3,  ///< forall, exists
        CLASS_ASSIGNMENT = 1u << 4,  ///< = and the compound assignments
        CLASS_INCREMENT = 1u << 5,   ///< the four increments and decrements
        CLASS_TEMPORAL = 1u << 6,    ///< path formulas of properties, the control objective included
        /// The node designates what its operand 0 designates: assignments,
        /// a[i], ++x, --x, a.f and c! stand for a variable the way their
        /// operand 0 does.
        CLASS_DESIGNATOR = 1u << 7,
        /// The expression builder gives the node its type; the type checker
        /// has no rule for the kind.
        CLASS_TYPED_WHEN_BUILT = 1u << 8
    };

    /// The row of one expression kind.
    struct expression_kind_t
    {
        int32_t kind;         ///< the code; -1 for a code that is no expression kind
        const char* name;     ///< the enumerator's name, for messages and dumps
        int32_t arity;        ///< number of operands, or ARITY_BY_VALUE
        int32_t precedence;   ///< higher binds tighter; or NO_PRECEDENCE
        notation_t notation;  ///< layout of the printed text
        const char* text;     ///< operator text (new syntax), or nullptr
        const char* oldText;  ///< operator text in the old syntax, or nullptr
        uint32_t classes;     ///< kind_class_t bits

        constexpr bool isExpressionKind() const { return kind >= 0; }
        constexpr bool has(uint32_t kindClass) const { return (classes & kindClass) != 0; }
        constexpr const char* operatorText(bool oldSyntax) const { return oldSyntax ? oldText : text; }
    };

    namespace kind_table
    {
        /// The rows, in code order.
        inline constexpr expression_kind_t ROWS[] = {
#define ZALMIR_KIND_ROW(name, code, arity, precedence, notation, text, oldText, classes)                     \
    {code, #name, arity, precedence, notation_t::notation, text, oldText, classes},
            ZALMIR_EXPRESSION_KINDS(ZALMIR_KIND_ROW)
#undef ZALMIR_KIND_ROW
        };

        inline constexpr uint32_t ROW_COUNT = sizeof ROWS / sizeof ROWS[0];

        /// The answer for every code that is no expression kind: no
        /// operands, no precedence, no text, no class.
        inline constexpr expression_kind_t NO_KIND = {-1,      "none",  0, NO_PRECEDENCE, notation_t::SPECIAL,
                                                      nullptr, nullptr, 0};

        inline constexpr int32_t FIRST_CODE = ROWS[0].kind;
        inline constexpr int32_t LAST_CODE = ROWS[ROW_COUNT - 1].kind;
        constexpr uint8_t NO_ROW = 0xff;
        static_assert(ROW_COUNT < NO_ROW, "row numbers must fit the slot table");

        /// Row number of each code from FIRST_CODE to LAST_CODE, NO_ROW for
        /// the unused ones: a look-up is one bounds test and two reads.
        struct slots_t
        {
            uint8_t row[LAST_CODE - FIRST_CODE + 1];
        };

        constexpr slots_t makeSlots()
        {
            slots_t slots{};
            for (uint8_t& slot : slots.row) {
                slot = NO_ROW;
            }
            for (uint32_t i = 0; i < ROW_COUNT; ++i) {
                slots.row[ROWS[i].kind - FIRST_CODE] = static_cast<uint8_t>(i);
            }
            return slots;
        }

        inline constexpr slots_t SLOTS = makeSlots();

        constexpr bool rowsAreSound()
        {
            for (uint32_t i = 0; i < ROW_COUNT; ++i) {
                const expression_kind_t& row = ROWS[i];
                if (i > 0 && row.kind <= ROWS[i - 1].kind) {
                    return false;  // out of code order, or a code twice
                }
                const bool hasText = row.text != nullptr && row.oldText != nullptr;
                const int32_t operands =
                    row.notation == notation_t::INFIX || row.notation == notation_t::INFIX_BARE ? 2
                    : row.notation == notation_t::WORD                                          ? 0
                    : row.notation == notation_t::SPECIAL                                       ? row.arity
                                                                                                : 1;
                if (row.notation != notation_t::SPECIAL && (!hasText || operands != row.arity)) {
                    return false;  // the printer could not lay the node out
                }
                if (row.notation == notation_t::SPECIAL && (row.text != nullptr || row.oldText != nullptr)) {
                    return false;  // a text nobody prints
                }
            }
            return true;
        }
        static_assert(rowsAreSound(), "every row is in code order and printable as its notation says");
    }

    /// The row of a kind code; kind_table::NO_KIND for any other code.
    constexpr const expression_kind_t& kindInfo(int kind)
    {
        if (kind < kind_table::FIRST_CODE || kind > kind_table::LAST_CODE) {
            return kind_table::NO_KIND;
        }
        const uint8_t row = kind_table::SLOTS.row[kind - kind_table::FIRST_CODE];
        return row == kind_table::NO_ROW ? kind_table::NO_KIND : kind_table::ROWS[row];
    }

    /// True for the codes of expression kinds (and false for 524, the type
    /// kinds and every unused code).
    constexpr bool isExpressionKind(int kind)
    {
        return kindInfo(kind).isExpressionKind();
    }
    constexpr bool isArithmetic(int kind)
    {
        return kindInfo(kind).has(CLASS_ARITHMETIC);
    }
    constexpr bool isLogical(int kind)
    {
        return kindInfo(kind).has(CLASS_LOGICAL);
    }
    constexpr bool isComparison(int kind)
    {
        return kindInfo(kind).has(CLASS_COMPARISON);
    }
    constexpr bool isQuantifier(int kind)
    {
        return kindInfo(kind).has(CLASS_QUANTIFIER);
    }
    /// = and the compound assignments.
    constexpr bool isAssignment(int kind)
    {
        return kindInfo(kind).has(CLASS_ASSIGNMENT);
    }
    /// The compound assignments (+= to >>=), which read their target too.
    constexpr bool isCompoundAssignment(int kind)
    {
        return isAssignment(kind) && kind != Constants::ASSIGN;
    }
    /// x++, ++x, x--, --x.
    constexpr bool isIncrement(int kind)
    {
        return kindInfo(kind).has(CLASS_INCREMENT);
    }
    /// Path formulas (E<>, E[], A<>, A[], -->, A[ U ], A[ W ]) and the
    /// control objective.
    constexpr bool isTemporal(int kind)
    {
        return kindInfo(kind).has(CLASS_TEMPORAL);
    }
    /// See CLASS_DESIGNATOR.
    constexpr bool isDesignator(int kind)
    {
        return kindInfo(kind).has(CLASS_DESIGNATOR);
    }
    /// See CLASS_TYPED_WHEN_BUILT.
    constexpr bool isTypedWhenBuilt(int kind)
    {
        return kindInfo(kind).has(CLASS_TYPED_WHEN_BUILT);
    }
}

#endif
