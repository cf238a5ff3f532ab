#include "kivo/system_visitor.h"

namespace KIVO
{
    using namespace Constants;

    void TimedAutomataSystem::visitDeclarations(SystemVisitor& visitor, scope_t frame)
    {
        // The size is read again before every step: symbols a visitor adds
        // to this scope are visited too.
        for (int32_t i = 0; i < frame.getSize(); ++i) {
            symbol_t symbol = frame[i];
            type_t type = symbol.getType();
            if (type.getKind() == TYPEDEF) {
                visitor.visitTypeDef(symbol);
                continue;
            }
            type_t element = type.stripArray();
            // The type decides which operation a symbol reaches; the record's
            // tag guards against user data of another kind (a parameter, for
            // instance, has none).
            if (element.is(INT) || element.is(BOOL) || element.is(CLOCK) || element.is(CHANNEL)
                || element.is(SCALAR) || element.getKind() == RECORD) {
                if (variable_t* variable = symbol.getDataAs<variable_t>()) {
                    visitor.visitVariable(*variable);
                }
            } else if (element.is(LOCATION)) {
                if (location_t* location = symbol.getDataAs<location_t>()) {
                    visitor.visitState(*location);
                }
            } else if (element.is(FUNCTION)) {
                if (function_t* function = symbol.getDataAs<function_t>()) {
                    visitor.visitFunction(*function);
                }
            }
        }
    }

    void TimedAutomataSystem::accept(SystemVisitor& visitor)
    {
        visitor.visitSystemStart(*this);
        visitDeclarations(visitor, globals.frame);

        for (template_t& t : templates) {
            if (!visitor.visitTemplateStart(t)) {
                continue;
            }
            visitDeclarations(visitor, t.frame);
            for (edge_t& edge : t.edges) {
                visitor.visitEdge(edge);
            }
            visitor.visitTemplateEnd(t);
        }

        // Templates carry an instance type too, so they reach visitInstance
        // here, interleaved with instances and processes in symbol order.
        for (int32_t i = 0; i < globals.frame.getSize(); ++i) {
            symbol_t symbol = globals.frame[i];
            type_t element = symbol.getType().stripArray();
            if (element.is(PROCESS) || element.is(PROCESSSET)) {
                if (instance_t* process = symbol.getDataAs<instance_t>()) {
                    visitor.visitProcess(*process);
                }
            } else if (element.is(INSTANCE)) {
                if (instance_t* instance = symbol.getDataAs<instance_t>()) {
                    visitor.visitInstance(*instance);
                }
            }
        }

        visitor.visitSystemEnd(*this);
    }
}
