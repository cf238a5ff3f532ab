#ifndef ZALMIR_VERIFIER_STAGES_TRANSITION_FILTER_H
#define ZALMIR_VERIFIER_STAGES_TRANSITION_FILTER_H

#include <cstdint>
#include <vector>

#include "base/object.h"
#include "model/edge_array.h"
#include "model/system.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace model
{
    class Edge;
}

namespace verifier
{
    /// The first stage of every successor computation: receives one symbolic
    /// state and emits every transition enabled in it on the discrete side,
    /// each as a successor pair (the state, the edges of the transition, one per
    /// participating process), followed by the end marker.
    ///
    /// Synchronisation rules: an internal edge fires alone; a binary handshake
    /// pairs one sender with one receiver of another process; a broadcast sender
    /// fires with exactly one receiving edge of every other process that can
    /// receive. When some process is in a committed location, only transitions
    /// in which a committed process takes part are emitted. Clock guards,
    /// updates, delays and invariants are left to the stages behind.
    ///
    /// Order of emission: internal transitions (process order, edge order);
    /// then channel by channel in increasing number, per channel sender by
    /// sender (process order, edge order), a handshake's receivers in process
    /// and edge order, a broadcast's receiver combinations in mixed-radix order
    /// with the lowest-numbered process varying fastest; the end marker last.
    ///
    /// Stage protocol:
    ///   setProperty(SYSTEM, System*)  keeps a counted reference (a later one replaces it)
    ///   prepare()                     sizes every bucket for the system; SYSTEM must have come.
    ///                                 Throws Bug without a system.
    ///   put(s)                        takes s. Every emitted pair carries s itself and the
    ///                                 filter's own output array, overwritten by the next
    ///                                 emission: a stage that keeps a transition interns it, a
    ///                                 stage that changes the state works on its own copy. The
    ///                                 end marker is that same array with a null first entry
    ///                                 (test it by content); with it s passes to the next
    ///                                 stage. Returns the answer to the end marker; other
    ///                                 answers are ignored, so a refusal never shortens the
    ///                                 enumeration.
    /// Throws: whatever guard and synchronisation evaluation or a later stage
    /// throws; BroadcastOverflow (a base::FatalException with the message
    /// "$Combinatorial_explosion_caused_overflow") when the receiver
    /// combinations of one broadcast sender exceed 32 bits (nothing is emitted
    /// for that sender). Before the end marker is emitted,
    /// s goes back to its pool on the way out; the transitions emitted before
    /// the fault have been passed on.
    class TransitionFilter : public pipeline::AbstractFilter<model::SymbolicState, successor_t>
    {
    public:
        TransitionFilter() = default;
        ~TransitionFilter() override = default;

        void prepare() override;
        void setProperty(const char* key, void* value) override;
        bool put(model::SymbolicState* state) override;

        /// Asked for every edge whose discrete guard holds, with its evaluated
        /// synchronisation value; false leaves the edge out. Every value is
        /// allowed here.
        virtual bool allowSync(int32_t value);

        /// The sizes prepare computed (for tests and diagnostics).
        uint32_t getMaxReceiversPerLocation() const { return maxReceiversPerLocation; }
        /// The number of edge slots of all send and receive buckets together.
        uint32_t getBucketCapacity() const { return static_cast<uint32_t>(edgeBuffer.size()); }

    private:
        void collect(model::SymbolicState* state, bool committed);
        void synchronise(model::SymbolicState* state, bool committed);
        void broadcast(model::SymbolicState* state, bool committed, model::Edge* sender, uint32_t channel);
        /// Terminates output after count edges and passes (state, output) on.
        void emit(model::SymbolicState* state, uint32_t count);

        base::Ref<model::System> system;
        uint32_t processCount = 0;
        uint32_t channelCount = 0;
        uint32_t maxReceiversPerLocation = 0;
        /// Every send bucket in channel order, then every receive bucket.
        std::vector<model::Edge*> edgeBuffer;
        /// Offsets into edgeBuffer, channelCount each: bucket k - 1 of a
        /// direction holds the enabled edges on channel k. The starts are fixed
        /// by prepare; the ends are the fill positions during put.
        std::vector<uint32_t> sendStart;
        std::vector<uint32_t> sendEnd;
        std::vector<uint32_t> receiveStart;
        std::vector<uint32_t> receiveEnd;
        /// The edge array handed downstream, max(processCount + 1, 3) entries.
        std::vector<model::Edge*> output;
        /// A broadcast sender's receivers grouped by process: processCount rows
        /// of maxReceiversPerLocation entries, the count of each row, and the
        /// processes with a receiver in increasing index.
        std::vector<model::Edge*> receiverTable;
        std::vector<uint32_t> receiverCount;
        std::vector<uint32_t> receiverProcesses;
    };

    /// The factory: a new filter with empty fields.
    pipeline::Connectable* newTransitionFilter();
}

#endif
