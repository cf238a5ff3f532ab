#ifndef ZALMIR_MODEL_MODEL_VISITOR_H
#define ZALMIR_MODEL_MODEL_VISITOR_H

namespace model
{
    /// Double dispatch over the compiled network. The network's accept
    /// operations visit children first: a system visits its processes, a
    /// process its locations and then its edges, and then the element's own
    /// hook runs.

    class System;
    class Process;
    class Location;
    class Edge;
    class ModelVisitor;

    class ModelElement
    {
    public:
        virtual ~ModelElement() = default;
        virtual void accept(ModelVisitor& visitor) = 0;
    };

    /// Every default does nothing.
    class ModelVisitor
    {
    public:
        virtual ~ModelVisitor() = default;
        virtual void visitSystem(System&) {}
        virtual void visitProcess(Process&) {}
        virtual void visitLocation(Location&) {}
        virtual void visitEdge(Edge&) {}
    };
}

#endif
