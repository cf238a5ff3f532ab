/*
 * Checks each part of the model in its context as the system walk visits it: location invariants,
 * edge selects, guards, synchronisations and updates, instance arguments, free process parameters,
 * channel priorities, progress measures and properties. Each check first types the expression with
 * checkExpression and returns quietly when that fails, so a bad expression is reported once; only
 * a typed expression is then tested for the kind and freedom from side effects its place demands.
 * visitState also rewrites the location's invariant.
 */
#include "kivo/typechecker/typechecker.h"

#include <algorithm>

namespace KIVO
{
    using namespace Constants;

    void TypeChecker::visitState(location_t& location)
    {
        expression_t invariant = location.invariant;
        if (invariant.empty() || !checkExpression(invariant)) {
            return;
        }
        // INVARIANT_WR admits rate equalities besides ordinary clock invariants; the rate parts
        // are split off below.
        if (!isInvariantWR(invariant)) {
            recordError(invariant, "$Expression_of_type " + invariant.getType().toString()
                                       + " $cannot_be_used_as_an_invariant");
            return;
        }
        if (!isSideEffectFree(invariant)) {
            recordError(invariant, "$Invariant_must_be_side-effect_free");
            return;
        }
        InvariantParts parts;
        // The location keeps only the non-rate remainder as its invariant, and the first rate
        // found, if any, becomes the location's rate.
        splitInvariant(parts, invariant);
        location.invariant = parts.invariant;
        if (!parts.rates.empty()) {
            location.rate = parts.rates.front().second;
        }
    }

    void TypeChecker::visitEdge(edge_t& edge)
    {
        const scope_t& select = edge.select;
        for (int32_t i = 0; !select.isNull() && i < select.getSize(); ++i) {
            // Each select variable's declared type is checked as a type.
            checkType(select[i].getType(), false);
        }

        const expression_t& guard = edge.guard;
        if (!guard.empty() && checkExpression(guard)) {
            if (!isGuard(guard)) {
                recordError(guard, "$Expression_of_type " + guard.getType().toString()
                                       + " $cannot_be_used_as_a_guard");
            } else if (!isSideEffectFree(guard)) {
                recordError(guard, "$Guard_must_be_side-effect_free");
            }
        }

        const expression_t& sync = edge.sync;
        if (!sync.empty() && checkExpression(sync) && sync.getSize() > 0) {
            const expression_t& channel = sync[0];
            const type_t channelType = channel.getType();
            if (!channelType.is(CHANNEL)) {
                recordError(channel, "$Channel_expected");
            } else if (!isSideEffectFree(sync)) {
                recordError(sync, "$Synchronisation_must_be_side-effect_free");
            } else {
                // Any guard that is not integral counts as a clock guard here.
                const bool clockGuard = !guard.empty() && !isIntegral(guard);
                if (channelType.is(URGENT) && clockGuard) {
                    recordError(sync, "$Clock_guards_are_not_allowed_on_urgent_edges");
                } else if (channelType.is(BROADCAST) && sync.getSync() == SYNC_QUE && clockGuard) {
                    recordError(sync, "$Clock_guards_are_not_allowed_on_broadcast_receivers");
                }
            }
        }

        const expression_t& assign = edge.assign;
        if (!assign.empty() && checkExpression(assign)) {
            if (!isAssignableType(assign.getType()) && !isVoid(assign)) {
                recordError(assign, "$Invalid_assignment_expression");
            }
            // A lone constant 1 is exempt from the no-effect warning; every other update that
            // changes nothing gets it.
            const bool defaultUpdate = assign.getKind() == CONSTANT && assign.getValue() == 1;
            if (!defaultUpdate && isSideEffectFree(assign)) {
                recordWarning(assign, "$Expression_does_not_have_any_effect");
            }
        }
    }

    void TypeChecker::visitInstance(instance_t& instance)
    {
        // Each component of the instance's type is checked; a missing symbol leaves the type null
        // and skips the loop.
        const type_t type = instance.symbol.isNull() ? type_t() : instance.symbol.getType();
        for (uint32_t i = 0; !type.isNull() && i < type.size(); ++i) {
            checkType(type[i], false);
        }

        const scope_t& parameters = instance.parameters;
        if (parameters.isNull()) {
            return;
        }
        // The bound parameters run from index unbound for arguments entries, clamped to the scope
        // size; parameters without a mapped argument are skipped.
        const int32_t first = instance.unbound;
        const int32_t last = std::min(parameters.getSize(), first + instance.arguments);
        for (int32_t i = first; i < last; ++i) {
            const symbol_t parameter = parameters[i];
            const auto found = instance.mapping.find(parameter);
            if (found == instance.mapping.end()) {
                continue;
            }
            const expression_t argument = found->second;
            if (argument.empty() || !checkExpression(argument)) {
                continue;
            }
            if (!isSideEffectFree(argument)) {
                recordError(argument, "$Argument_ must_be_side-effect_free");
                continue;
            }
            const type_t parameterType = parameter.getType();
            bool acceptable;
            // A value or constant-reference parameter needs an argument computable at compile
            // time; a non-constant reference needs a unique reference.
            if (!parameterType.is(REF)) {
                acceptable = isCompileTimeComputable(argument);
            } else if (isConstantType(parameterType)) {
                acceptable = isCompileTimeComputable(argument);
            } else {
                acceptable = isUniqueReference(argument);
            }
            if (!acceptable) {
                recordError(argument, "$Incompatible_argument");
                continue;
            }
            checkParameterCompatible(parameterType, argument);
        }
    }

    void TypeChecker::visitProcess(instance_t& process)
    {
        const scope_t& parameters = process.parameters;
        // The first unbound parameters are the free ones; each must be a non-reference bounded
        // range or scalar and must not appear in the restricted set.
        for (int32_t i = 0; !parameters.isNull() && i < process.unbound && i < parameters.getSize(); ++i) {
            const symbol_t parameter = parameters[i];
            const type_t type = parameter.getType();
            if (type.is(REF) || (!type.is(SCALAR) && !type.is(RANGE))) {
                recordError(type, "$Free_process_parameters_must_be_a_bounded_integer_or_a_scalar");
            }
            if (process.restricted.count(parameter) != 0) {
                recordError(type, "$Free_process_parameters_must_not_be_used_directly_or_indirectly_in_an_"
                                  "array_declaration_or_select_expression");
            }
        }
    }

    void TypeChecker::visitSystemEnd(TimedAutomataSystem& system)
    {
        // Checks one channel priority entry: its array layers are stripped to reach the element
        // type, and every subscript must be computable at compile time.
        auto checkEntry = [this](const expression_t& entry) {
            if (entry.empty() || !checkExpression(entry)) {
                return;  // the default entry, or typing already said why
            }
            type_t type = entry.getType();
            // Example: an entry naming chan c[2][3] strips two array layers before reaching the
            // channel type.
            while (type.is(ARRAY)) {
                type = type.getElement();
            }
            if (!type.is(CHANNEL)) {
                recordError(entry, "$Channel_expected");
            }
            expression_t current = entry;
            // Subscripts are visited from the outermost inward: for c[i][j], j is checked first,
            // then i.
            while (current.getKind() == ARRAY) {
                const expression_t& index = current[1];
                if (!isCompileTimeComputable(index)) {
                    recordError(index, "$Must_be_computable_at_compile_time");
                } else if (entry.changesAnyVariable()) {
                    recordError(index, "$Index_must_be_side-effect_free");
                }
                current = current[0];
            }
        };
        for (const chan_priority_t& priority : system.getChanPriorities()) {
            checkEntry(priority.head);
            for (const std::pair<char, expression_t>& entry : priority.tail) {
                checkEntry(entry.second);
            }
        }
        // The walk does not reach the progress measures; only the global
        // ones are ever compiled.
        for (progress_t& measure : system.getGlobals().progress) {
            visitProgressMeasure(measure);
        }
    }

    void TypeChecker::visitProgressMeasure(progress_t& progress)
    {
        // Both are evaluated on the discrete part of every state the search
        // stores: a clock or a channel has no value there, and a write would
        // change the state being measured.
        const auto check = [this](const expression_t& expression, const char* notIntegral,
                                  const char* sideEffect) {
            // Both the guard and the measure must be integral and free of side effects; an empty
            // one is skipped.
            if (expression.empty() || !checkExpression(expression)) {
                return;
            }
            if (!isIntegral(expression)) {
                recordError(expression, notIntegral);
            } else if (!isSideEffectFree(expression)) {
                recordError(expression, sideEffect);
            }
        };
        check(progress.guard, "$Boolean_expected", "$Guard_must_be_side-effect_free");
        check(progress.measure, "$Integer_expected", "$Progress_measure_must_be_side-effect_free");
    }

    void TypeChecker::checkProperty(expression_t property)
    {
        // An empty property types as correct and then fails as no formula.
        if (!checkExpression(property)) {
            return;
        }
        if (!isSideEffectFree(property)) {
            recordError(property, "$Property_ must_be_side-effect_free");
        }
        const bool formula = !property.empty() && property.getType().is(FORMULA);
        if (!formula) {
            recordError(property, "$Property_must_be_a_valid_formula");
        }
        const uint32_t size = property.getSize();
        for (uint32_t i = 0; i < size; ++i) {
            // For a formula other than CONTROL, each operand must be a constraint, so a path
            // quantifier cannot stand directly under another.
            if (!isConstraint(property[i]) && formula && property.getKind() != CONTROL) {
                recordError(property[i], "$Nesting_of_path_quantifiers_is_not_allowed");
            }
        }
    }
}
