#ifndef ZALMIR_KIVO_KINDS_H
#define ZALMIR_KIVO_KINDS_H

/// The expression kinds, one row each, in code order. This list is the one
/// place a kind is written down: the kind_t enumerators below and the table
/// of kivo/expression_kinds.h (arity, printing, classes) are both expanded
/// from it, so a kind cannot exist without its row.
///
/// Columns: name, code, arity (ARITY_BY_VALUE: the value field counts the
/// operands), precedence (NO_PRECEDENCE: printing it throws), notation of
/// the printer, operator text in the new and in the old syntax (with its
/// blanks; nullptr when the printer writes its own words), class bits.
// clang-format off
#define ZALMIR_EXPRESSION_KINDS(ROW) \
    ROW(PLUS,            0, 2,  70, INFIX,        " + ",   " + ",   CLASS_ARITHMETIC) \
    ROW(MINUS,           1, 2,  70, INFIX,        " - ",   " - ",   CLASS_ARITHMETIC) \
    ROW(MULT,            2, 2,  80, INFIX,        " * ",   " * ",   CLASS_ARITHMETIC) \
    ROW(DIV,             3, 2,  80, INFIX,        " / ",   " / ",   CLASS_ARITHMETIC) \
    ROW(MOD,             4, 2,  80, INFIX,        " % ",   " % ",   CLASS_ARITHMETIC) \
    ROW(BIT_AND,         5, 2,  37, INFIX,        " & ",   " & ",   CLASS_ARITHMETIC) \
    ROW(BIT_OR,          6, 2,  30, INFIX,        " | ",   " | ",   CLASS_ARITHMETIC) \
    ROW(BIT_XOR,         7, 2,  35, INFIX,        " ^ ",   " ^ ",   CLASS_ARITHMETIC) \
    ROW(BIT_LSHIFT,      8, 2,  60, INFIX,        " << ",  " << ",  CLASS_ARITHMETIC) \
    ROW(BIT_RSHIFT,      9, 2,  60, INFIX,        " >> ",  " >> ",  CLASS_ARITHMETIC) \
    ROW(AND,            10, 2,  25, INFIX,        " && ",  " && ",  CLASS_LOGICAL) \
    ROW(OR,             11, 2,  20, INFIX,        " || ",  " || ",  CLASS_LOGICAL) \
    ROW(MIN,            12, 2,  55, INFIX,        " <? ",  " <? ",  CLASS_ARITHMETIC) \
    ROW(MAX,            13, 2,  55, INFIX,        " >? ",  " >? ",  CLASS_ARITHMETIC) \
    /* x' as an expression, and the type of a rate expression */ \
    ROW(RATE,           14, 1, 100, POSTFIX_BARE, "'",     "'",     0) \
    ROW(LT,             20, 2,  50, INFIX,        " < ",   " < ",   CLASS_COMPARISON) \
    ROW(LE,             21, 2,  50, INFIX,        " <= ",  " <= ",  CLASS_COMPARISON) \
    ROW(EQ,             22, 2,  40, INFIX,        " == ",  " == ",  CLASS_COMPARISON) \
    ROW(NEQ,            23, 2,  40, INFIX,        " != ",  " != ",  CLASS_COMPARISON) \
    ROW(GE,             24, 2,  50, INFIX,        " >= ",  " >= ",  CLASS_COMPARISON) \
    ROW(GT,             25, 2,  50, INFIX,        " > ",   " > ",   CLASS_COMPARISON) \
    ROW(NOT,            30, 1,  90, PREFIX,       "!",     "!",     CLASS_LOGICAL) \
    /* operands: the identifier of the bound variable, the body */ \
    ROW(FORALL,         31, 2,   8, SPECIAL,      nullptr, nullptr, CLASS_QUANTIFIER) \
    ROW(EXISTS,         32, 2,   8, SPECIAL,      nullptr, nullptr, CLASS_QUANTIFIER) \
    ROW(ASSIGN,         40, 2,  10, INFIX,        " = ",   " := ",  CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(ASSPLUS,        41, 2,  10, INFIX,        " += ",  " += ",  CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(ASSMINUS,       42, 2,  10, INFIX,        " -= ",  " -= ",  CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(ASSDIV,         43, 2,  10, INFIX,        " /= ",  " /= ",  CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(ASSMOD,         44, 2,  10, INFIX,        " %= ",  " %= ",  CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(ASSMULT,        45, 2,  10, INFIX,        " *= ",  " *= ",  CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(ASSAND,         46, 2,  10, INFIX,        " &= ",  " &= ",  CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(ASSOR,          47, 2,  10, INFIX,        " |= ",  " |= ",  CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(ASSXOR,         48, 2,  10, INFIX,        " ^= ",  " ^= ",  CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(ASSLSHIFT,      49, 2,  10, INFIX,        " <<= ", " <<= ", CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(ASSRSHIFT,      50, 2,  10, INFIX,        " >>= ", " >>= ", CLASS_ASSIGNMENT | CLASS_DESIGNATOR) \
    ROW(EF,             60, 1,   6, PREFIX_BARE,  "E<> ",  "E<> ",  CLASS_TEMPORAL) \
    ROW(EG,             61, 1,   6, PREFIX_BARE,  "E[] ",  "E[] ",  CLASS_TEMPORAL) \
    ROW(AF,             62, 1,   6, PREFIX_BARE,  "A<> ",  "A<> ",  CLASS_TEMPORAL) \
    ROW(AG,             63, 1,   6, PREFIX_BARE,  "A[] ",  "A[] ",  CLASS_TEMPORAL) \
    ROW(LEADSTO,        64, 2,   5, INFIX_BARE,   " --> ", " --> ", CLASS_TEMPORAL) \
    /* A[ p U q ] and A[ p W q ] */ \
    ROW(A_UNTIL,        65, 2,   7, SPECIAL,      nullptr, nullptr, CLASS_TEMPORAL) \
    ROW(A_WEAKUNTIL,    66, 2,   7, SPECIAL,      nullptr, nullptr, CLASS_TEMPORAL) \
    /* control objective; printed without asking for its precedence */ \
    ROW(CONTROL,        70, 1, NO_PRECEDENCE, SPECIAL, nullptr, nullptr, CLASS_TEMPORAL) \
    ROW(IDENTIFIER,    512, 0, 110, SPECIAL,      nullptr, nullptr, CLASS_TYPED_WHEN_BUILT) \
    /* integer constant; as a type kind, the const prefix */ \
    ROW(CONSTANT,      513, 0, 110, SPECIAL,      nullptr, nullptr, CLASS_TYPED_WHEN_BUILT) \
    /* a[i]; as a type kind, an array */ \
    ROW(ARRAY,         514, 2, 100, SPECIAL,      nullptr, nullptr, CLASS_DESIGNATOR) \
    ROW(POSTINCREMENT, 515, 1, 100, POSTFIX,      "++",    "++",    CLASS_INCREMENT) \
    ROW(PREINCREMENT,  516, 1, 100, PREFIX,       "++",    "++",    CLASS_INCREMENT | CLASS_DESIGNATOR) \
    ROW(POSTDECREMENT, 517, 1, 100, POSTFIX,      "--",    "--",    CLASS_INCREMENT) \
    ROW(PREDECREMENT,  518, 1, 100, PREFIX,       "--",    "--",    CLASS_INCREMENT | CLASS_DESIGNATOR) \
    ROW(UNARY_MINUS,   519, 1,  90, PREFIX,       "-",     "-",     CLASS_ARITHMETIC) \
    ROW(LIST,          520, ARITY_BY_VALUE, -1, SPECIAL, nullptr, nullptr, CLASS_TYPED_WHEN_BUILT) \
    ROW(DOT,           521, 1, 100, SPECIAL,      nullptr, nullptr, CLASS_DESIGNATOR | CLASS_TYPED_WHEN_BUILT) \
    ROW(INLINEIF,      522, 3,  15, SPECIAL,      nullptr, nullptr, 0) \
    ROW(COMMA,         523, 2,   4, INFIX_BARE,   ", ",    ", ",    0) \
    ROW(SYNC,          525, 1,   0, SPECIAL,      nullptr, nullptr, CLASS_DESIGNATOR | CLASS_TYPED_WHEN_BUILT) \
    ROW(DEADLOCK,      526, 0, 110, WORD,         "deadlock", "deadlock", CLASS_TYPED_WHEN_BUILT) \
    /* operands: the function, then the arguments */ \
    ROW(FUNCALL,       527, ARITY_BY_VALUE, 110, SPECIAL, nullptr, nullptr, 0)
// clang-format on

namespace KIVO
{
    namespace Constants
    {
        /// Kind codes of expressions and types. Both share this one numbering
        /// (RATE, CONSTANT and ARRAY mean the same in both), and later stages
        /// dispatch on the codes, so the values are fixed.
        enum kind_t
        {
#define ZALMIR_KIND_ENUMERATOR(name, code, ...) name = code,
            // Expression kinds, from the list above (RATE, CONSTANT and
            // ARRAY among them).
            ZALMIR_EXPRESSION_KINDS(ZALMIR_KIND_ENUMERATOR)
#undef ZALMIR_KIND_ENUMERATOR

            // Type kinds (besides RATE, CONSTANT and ARRAY above).
            UNKNOWN = 600,
            VOID_TYPE = 601,
            CLOCK = 602,
            INT = 603,
            BOOL = 604,
            SCALAR = 605,
            LOCATION = 606,
            CHANNEL = 607,
            COST = 608,
            INVARIANT = 609,
            INVARIANT_WR = 610,  ///< rate constraint, or its conjunction with invariants
            GUARD = 611,
            DIFF = 612,
            CONSTRAINT = 613,
            FORMULA = 614,

            RANGE = 650,
            LABEL = 651,
            RECORD = 652,
            REF = 654,
            URGENT = 655,
            COMMITTED = 656,
            BROADCAST = 657,
            TYPEDEF = 658,
            PROCESS = 659,
            PROCESSSET = 660,
            INSTANCE = 661,
            META = 662,
            FUNCTION = 663
        };

        /// Synchronisation directions (value field of a SYNC expression).
        enum synchronisation_t
        {
            SYNC_QUE = 0,
            SYNC_BANG = 1
        };

        /// Declaration prefix codes: the prefix argument of the builder's
        /// type callbacks, written by the grammar from the keywords before a
        /// type. Any other code has no effect.
        enum declaration_prefix_t
        {
            PREFIX_NONE = 0,
            PREFIX_CONST = 1,
            PREFIX_URGENT = 2,
            PREFIX_BROADCAST = 4,
            PREFIX_URGENT_BROADCAST = 6,  ///< the urgent prefix inside the broadcast prefix
            PREFIX_META = 8
        };
    }
}

#endif
