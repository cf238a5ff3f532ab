#ifndef ZALMIR_KIVO_KINDS_H
#define ZALMIR_KIVO_KINDS_H

namespace KIVO
{
    namespace Constants
    {
        /// Kind codes of expressions and types. Both share this one numbering
        /// (RATE, CONSTANT and ARRAY mean the same in both), and later stages
        /// dispatch on the codes, so the values are fixed.
        enum kind_t
        {
            // Expression kinds.
            PLUS = 0,
            MINUS = 1,
            MULT = 2,
            DIV = 3,
            MOD = 4,
            BIT_AND = 5,
            BIT_OR = 6,
            BIT_XOR = 7,
            BIT_LSHIFT = 8,
            BIT_RSHIFT = 9,
            AND = 10,
            OR = 11,
            MIN = 12,
            MAX = 13,
            RATE = 14,  ///< x' as an expression, and the type of a rate expression

            LT = 20,
            LE = 21,
            EQ = 22,
            NEQ = 23,
            GE = 24,
            GT = 25,

            NOT = 30,
            FORALL = 31,
            EXISTS = 32,

            ASSIGN = 40,
            ASSPLUS = 41,
            ASSMINUS = 42,
            ASSDIV = 43,
            ASSMOD = 44,
            ASSMULT = 45,
            ASSAND = 46,
            ASSOR = 47,
            ASSXOR = 48,
            ASSLSHIFT = 49,
            ASSRSHIFT = 50,

            EF = 60,           ///< E<>
            EG = 61,           ///< E[]
            AF = 62,           ///< A<>
            AG = 63,           ///< A[]
            LEADSTO = 64,      ///< -->
            A_UNTIL = 65,      ///< A[ p U q ]
            A_WEAKUNTIL = 66,  ///< A[ p W q ]
            CONTROL = 70,      ///< control objective

            IDENTIFIER = 512,
            CONSTANT = 513,  ///< integer constant; as a type kind, the const prefix
            ARRAY = 514,     ///< a[i]; as a type kind, an array
            POSTINCREMENT = 515,
            PREINCREMENT = 516,
            POSTDECREMENT = 517,
            PREDECREMENT = 518,
            UNARY_MINUS = 519,
            LIST = 520,
            DOT = 521,
            INLINEIF = 522,
            COMMA = 523,
            SYNC = 525,
            DEADLOCK = 526,
            FUNCALL = 527,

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
    }
}

#endif
