#ifndef ZALMIR_KIVO_SYSTEM_VISITOR_H
#define ZALMIR_KIVO_SYSTEM_VISITOR_H

#include "kivo/system.h"

namespace KIVO
{
    /// Walks a whole TimedAutomataSystem through TimedAutomataSystem::accept.
    /// Every operation does nothing by default (visitTemplateStart returns
    /// true). Records are passed as the very objects in the system, which the
    /// visitor may change.
    ///
    /// Order of the walk: visitSystemStart; the global declarations; for each
    /// template: visitTemplateStart (false skips the rest of that template,
    /// visitTemplateEnd included), its declarations and locations in
    /// declaration order, visitEdge per edge, visitTemplateEnd; then, in the
    /// order of their global symbols, visitInstance for every template and
    /// instance and visitProcess for every process; visitSystemEnd.
    /// Declarations reach visitTypeDef, visitVariable (variables with a
    /// record), visitState and visitFunction. visitProgressMeasure is never
    /// called by the walk.
    class SystemVisitor
    {
    public:
        virtual ~SystemVisitor() = default;
        virtual void visitSystemStart(TimedAutomataSystem&) {}
        virtual void visitSystemEnd(TimedAutomataSystem&) {}
        virtual void visitVariable(variable_t&) {}
        /// Returning false skips the template.
        virtual bool visitTemplateStart(template_t&) { return true; }
        virtual void visitTemplateEnd(template_t&) {}
        virtual void visitState(location_t&) {}
        virtual void visitEdge(edge_t&) {}
        virtual void visitInstance(instance_t&) {}
        virtual void visitProcess(instance_t&) {}
        virtual void visitFunction(function_t&) {}
        /// The symbol of a type name.
        virtual void visitTypeDef(symbol_t) {}
        virtual void visitProgressMeasure(progress_t&) {}
    };
}

#endif
