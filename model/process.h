#ifndef ZALMIR_MODEL_PROCESS_H
#define ZALMIR_MODEL_PROCESS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/object.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/model_visitor.h"

namespace model
{
    using EdgeList = std::vector<base::Ref<Edge>>;

    /// One instantiated automaton of the compiled network. The compiler sets the
    /// initial location, every location pointer and the edge list; finalise then
    /// derives the per-location lists, channel sets and loop entries.
    class Process : public base::Object, public ModelElement
    {
    public:
        /// n null location pointers and n empty outgoing and incoming lists.
        Process(uint32_t locationCount, const std::string& name);

        /// Visits each location in local-index order, each edge in list order,
        /// then calls visitProcess.
        void accept(ModelVisitor& visitor) override;

        void setLocation(uint32_t localIndex, Location* location) { locations[localIndex] = location; }
        /// Replaces the edge list by a copy of edges.
        void setEdges(const EdgeList& list) { edges = list; }
        void addOutgoing(uint32_t localIndex, const base::Ref<Edge>& edge)
        {
            outgoing[localIndex].push_back(edge);
        }
        void addIncoming(uint32_t localIndex, const base::Ref<Edge>& edge)
        {
            incoming[localIndex].push_back(edge);
        }
        const EdgeList& getEdges() const { return edges; }

        /// Once, after compilation: sizes every location's channel sets to the
        /// channel table, claims the edges, fills the outgoing, incoming and
        /// urgent lists and the channel sets, and marks the loop entries.
        /// Throws Bug for an edge on a channel the table does not hold.
        void finalise();
        /// Depth-first search from local index v over outgoing edges in list
        /// order (marks: 0 unseen, 1 on the path, 2 done): the target of an edge
        /// that reaches a location on the path is a loop entry. Iterative.
        void markLoopEntries(uint32_t v, std::vector<int32_t>& marks);

        Location* initialLocation = nullptr;
        std::vector<Location*> locations;  ///< by local index
        std::vector<EdgeList> outgoing;    ///< by local index of the source
        std::vector<EdgeList> incoming;    ///< by local index of the target
        EdgeList edges;                    ///< every edge, in the compiler's order
        int32_t index = -1;                ///< set by System::addProcess
        std::string name;
        std::string templateName;
        std::vector<std::pair<std::string, std::string>> parameters;  ///< (parameter, value text)
        int32_t priority = 0;
    };
}

#endif
