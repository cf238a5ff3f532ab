#ifndef ZALMIR_VERIFIER_PROPERTY_BUILDER_H
#define ZALMIR_VERIFIER_PROPERTY_BUILDER_H

#include "base/object.h"
#include "kivo/expression.h"
#include "kivo/parser/expression_builder.h"
#include "kivo/system.h"
#include "kivo/typechecker/typechecker.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace verifier
{
    /// Property kinds of the verifier.
    enum : int32_t
    {
        PROPERTY_AG = 0,      ///< "A[]"
        PROPERTY_EF = 1,      ///< "E<>"
        PROPERTY_EG = 2,      ///< "E[]"
        PROPERTY_AF = 3,      ///< "A<>"
        PROPERTY_LEADSTO = 4  ///< "-->"
    };

    /// One parsed, checked and accepted property.
    struct Property
    {
        int32_t line;                ///< line of the start of the property in the position table
        int32_t number;              ///< position in the builder's list, from 0
        int32_t kind;                ///< PROPERTY_AG .. PROPERTY_LEADSTO
        KIVO::expression_t formula;  ///< the property expression (its kind is the path quantifier)
    };

    /// The verifier's receiver of the parser's callbacks for property text. It
    /// builds expressions like KIVO::ExpressionBuilder and, for each complete
    /// property, type-checks it against the loaded system, refuses what the
    /// verifier cannot handle and appends a Property record.
    ///
    /// Errors are never raised to the caller: syntax and type errors and the
    /// refusals are recorded on the system; callers judge by hasErrors. While
    /// the system holds any error, no further property is added.
    class PropertyBuilder : public KIVO::ExpressionBuilder, public base::Object
    {
    public:
        /// The system is not owned and must outlive the builder.
        explicit PropertyBuilder(KIVO::TimedAutomataSystem& system);
        ~PropertyBuilder() override;

        /// Empties the list and parses a property list from the text.
        /// 0 on success, -1 when the parser gave up.
        int32_t parse(const char* text);
        /// The same over an open file (left open), read through a 16384-byte buffer.
        int32_t parse(FILE* file);

        /// The accepted properties in the order they were parsed.
        const std::vector<Property>& getProperties() const { return properties; }

        /// Type-checks expression as a property with the builder's checker.
        void typeCheck(KIVO::expression_t expression);

        /// One complete property is on top of the expression stack: pops it,
        /// checks it and appends its record (see the .cpp for the refusals).
        /// Refusals throw KIVO::TypeException, which the parser records as an
        /// error at the current position.
        void property() override;

        bool isPropertyBuilder() override { return true; }

    private:
        KIVO::TypeChecker checker;
        std::vector<Property> properties;
    };

    /// True when expression or any sub-expression at any depth is the deadlock
    /// predicate; stops at the first hit.
    bool containsDeadlock(const KIVO::expression_t& expression);
}

#endif
