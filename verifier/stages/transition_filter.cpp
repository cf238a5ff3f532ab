/*
 * Turns each state into its outgoing transitions and hands them one by one to the next stage, each
 * as the state plus a null-terminated edge array, then sends the state with an empty array as the
 * end marker. prepare, which needs SYSTEM, sizes one edge buffer split into per-channel send and
 * receive buckets, along with the output array and the broadcast receiver table. put resets the
 * bucket fill pointers; collect emits enabled non-synchronising edges and buckets the
 * synchronising ones. synchronise then pairs senders with receivers, passing broadcast senders to
 * broadcast. The state stays owned here until the end marker takes it.
 */
#include "verifier/stages/transition_filter.h"

#include <algorithm>
#include <cstdlib>

#include "base/check.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/location.h"
#include "model/pooled_state.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/tables.h"
#include "verifier/search_properties.h"

using model::BroadcastOverflow;
using model::Bug;
using model::ChannelInfo;
using model::ConstEdgeArray;
using model::Edge;
using model::EdgeList;
using model::Location;
using model::PooledState;
using model::Process;
using model::SymbolicState;

namespace verifier
{
    void TransitionFilter::setProperty(const char* key, void* value)
    {
        // Only SYSTEM is taken; prepare throws without it.
        pipeline::takeProperty(key, value, verifier::SYSTEM, system);
    }

    bool TransitionFilter::allowSync(int32_t)
    {
        // Accepts every synchronisation value, so collect drops no edge on this test.
        return true;
    }

    void TransitionFilter::prepare()
    {
        if (!system) {
            throw Bug("Transition filter prepared without a system");
        }
        processCount = static_cast<uint32_t>(system->processes.size());
        channelCount = ChannelInfo::size();
        maxReceiversPerLocation = 0;

        // Per channel, the largest number of edges of one location of a process
        // that may send (receive) on it, summed over the processes: a process
        // contributes the edges of its one current location only, so no bucket
        // can overflow. The counters of a location are cleared by walking its
        // edges again, which keeps the sizing linear in the edges.
        std::vector<uint32_t> sendCapacity(channelCount, 0);
        std::vector<uint32_t> receiveCapacity(channelCount, 0);
        std::vector<uint32_t> processSend(channelCount, 0);
        std::vector<uint32_t> processReceive(channelCount, 0);
        std::vector<uint32_t> locationSend(channelCount, 0);
        std::vector<uint32_t> locationReceive(channelCount, 0);
        for (const base::Ref<Process>& process : system->processes) {
            for (const EdgeList& edges : process->outgoing) {
                for (const base::Ref<Edge>& edge : edges) {
                    // A channel value is a 1-based channel id, positive for sending and negative
                    // for receiving; zero, or an id past the channel count, throws.
                    for (int32_t value : edge->channels) {
                        uint32_t id = static_cast<uint32_t>(std::abs(value));
                        if (value == 0 || id > channelCount) {
                            throw Bug("Edge synchronises on an unknown channel");
                        }
                        ++(value > 0 ? locationSend : locationReceive)[id - 1];
                    }
                }
                // Folds this location's counts into the process maximum and zeroes them, touching
                // only the channels its edges name: one location sending twice on channel 3 and
                // another once gives processSend[2] = 2, and two such processes give
                // sendCapacity[2] = 4.
                for (const base::Ref<Edge>& edge : edges) {
                    for (int32_t value : edge->channels) {
                        uint32_t k = static_cast<uint32_t>(std::abs(value)) - 1;
                        processSend[k] = std::max(processSend[k], locationSend[k]);
                        processReceive[k] = std::max(processReceive[k], locationReceive[k]);
                        // This maximum is the width of one receiverTable row, since one process
                        // places at most that many receiving edges for a channel.
                        maxReceiversPerLocation = std::max(maxReceiversPerLocation, locationReceive[k]);
                        locationSend[k] = 0;
                        locationReceive[k] = 0;
                    }
                }
            }
            for (const base::Ref<Edge>& edge : process->edges) {
                for (int32_t value : edge->channels) {
                    // An id of zero wraps k to a huge value, which the test below skips along with
                    // any other id past the channel count.
                    uint32_t k = static_cast<uint32_t>(std::abs(value)) - 1;
                    if (k < channelCount) {
                        sendCapacity[k] += processSend[k];
                        receiveCapacity[k] += processReceive[k];
                        processSend[k] = 0;
                        processReceive[k] = 0;
                    }
                }
            }
        }

        // The starts hold one entry more than there are channels: bucket k ends
        // where bucket k + 1 starts.
        sendStart.assign(channelCount + 1, 0);
        receiveStart.assign(channelCount + 1, 0);
        uint32_t offset = 0;
        // Send buckets come first and receive buckets follow in the same buffer, so
        // sendStart[channelCount] equals receiveStart[0]: send capacities 2, 0 and receive
        // capacities 1, 3 give sendStart 0, 2, 2, receiveStart 2, 3, 6 and a buffer of 6.
        for (uint32_t k = 0; k < channelCount; ++k) {
            sendStart[k] = offset;
            offset += sendCapacity[k];
        }
        sendStart[channelCount] = offset;
        for (uint32_t k = 0; k < channelCount; ++k) {
            receiveStart[k] = offset;
            offset += receiveCapacity[k];
        }
        receiveStart[channelCount] = offset;
        edgeBuffer.assign(offset, nullptr);
        // The ends are per-channel fill pointers, each starting at its bucket's start.
        sendEnd.assign(sendStart.begin(), sendStart.end() - 1);
        receiveEnd.assign(receiveStart.begin(), receiveStart.end() - 1);

        // A broadcast emits the sender and at most one receiver per other process, processCount
        // edges plus the null; a binary sync needs 3 slots even with one process.
        output.assign(std::max(processCount + 1, 3u), nullptr);
        receiverTable.assign(static_cast<size_t>(processCount) * maxReceiversPerLocation, nullptr);
        receiverCount.assign(processCount, 0);
        receiverProcesses.clear();
        receiverProcesses.reserve(processCount);
    }

    void TransitionFilter::emit(SymbolicState* state, uint32_t count)
    {
        // The null at count ends the edge array; pair lives only for this call, and next's answer
        // to a single transition is not used.
        output[count] = nullptr;
        successor_t pair{state, ConstEdgeArray(output.data())};
        (void)next->put(&pair);
    }

    bool TransitionFilter::put(SymbolicState* state)
    {
        // Until the end marker is out, the state is ours.
        PooledState held(state);
        // Only prepare sizes output, so an empty output means prepare has not run.
        if (output.empty()) {
            throw Bug("Transition filter used before prepare");
        }
        ZALMIR_CHECK(state->processCount == processCount);
        output[1] = nullptr;
        output[2] = nullptr;
        // Emptying every bucket only resets its fill pointer; old entries are overwritten before
        // they are read.
        std::copy(sendStart.begin(), sendStart.end() - 1, sendEnd.begin());
        std::copy(receiveStart.begin(), receiveStart.end() - 1, receiveEnd.begin());
        // In a state with a committed location, only moves involving a committed location are
        // emitted; collect and the sync steps apply this.
        bool committed = state->hasCommitted();
        collect(state, committed);
        synchronise(state, committed);
        output[0] = nullptr;
        // handOver gives the state to the end marker, and next's answer to the marker is put's
        // answer.
        successor_t end{held.handOver(), ConstEdgeArray(output.data())};
        return next->put(&end);
    }

    void TransitionFilter::collect(SymbolicState* state, bool committed)
    {
        for (uint32_t p = 0; p < processCount; ++p) {
            Location* location = state->locations[p];
            const EdgeList& edges =
                system->processes[p]->outgoing[static_cast<uint32_t>(location->localIndex)];
            for (const base::Ref<Edge>& handle : edges) {
                Edge* edge = handle.get();
                if (!edge->evaluateGuard(*state)) {
                    continue;
                }
                // An edge whose guard fails never reaches a bucket; an edge without sync counts as
                // 0, an internal move.
                int32_t value = edge->sync ? edge->sync->evaluate(*state) : 0;
                if (!allowSync(value)) {
                    continue;
                }
                if (value == 0) {
                    // In a committed state, an internal edge must itself leave a committed
                    // location.
                    if (committed && !location->committed) {
                        continue;
                    }
                    output[0] = edge;
                    emit(state, 1);
                    continue;
                }
                // A value outside the edge's static channel set would overrun the
                // buckets sized from those sets: refuse it rather than write past.
                uint32_t id = static_cast<uint32_t>(std::abs(value));
                if (id > channelCount) {
                    throw Bug("Synchronisation on an unknown channel");
                }
                uint32_t k = id - 1;
                if (value > 0) {
                    // A full bucket means more edges on this channel than the static channel sets
                    // allowed for.
                    if (sendEnd[k] == sendStart[k + 1]) {
                        throw Bug("Synchronisation outside the edge's channel set");
                    }
                    edgeBuffer[sendEnd[k]++] = edge;
                } else {
                    if (receiveEnd[k] == receiveStart[k + 1]) {
                        throw Bug("Synchronisation outside the edge's channel set");
                    }
                    edgeBuffer[receiveEnd[k]++] = edge;
                }
            }
        }
    }

    void TransitionFilter::synchronise(SymbolicState* state, bool committed)
    {
        for (uint32_t k = 0; k < channelCount; ++k) {
            if (sendEnd[k] == sendStart[k]) {
                continue;
            }
            if (ChannelInfo::get(static_cast<int32_t>(k + 1)).broadcast) {
                for (uint32_t s = sendStart[k]; s < sendEnd[k]; ++s) {
                    broadcast(state, committed, edgeBuffer[s], k);
                }
                continue;
            }
            for (uint32_t s = sendStart[k]; s < sendEnd[k]; ++s) {
                Edge* sender = edgeBuffer[s];
                for (uint32_t r = receiveStart[k]; r < receiveEnd[k]; ++r) {
                    Edge* receiver = edgeBuffer[r];
                    // A process cannot synchronise with itself.
                    if (sender->process == receiver->process) {
                        continue;
                    }
                    // In a committed state, at least one of the two edges must leave a committed
                    // location.
                    if (committed && !sender->source->committed && !receiver->source->committed) {
                        continue;
                    }
                    output[0] = sender;
                    output[1] = receiver;
                    emit(state, 2);
                }
            }
        }
    }

    void TransitionFilter::broadcast(SymbolicState* state, bool committed, Edge* sender, uint32_t k)
    {
        // Group the receivers by process, in bucket order (process order, then
        // edge order), leaving out the sender's own process.
        int32_t senderProcess = sender->process->index;
        // Every receiving edge of a process comes from its one current location, so the first edge
        // seen for a process tells whether that location is committed.
        bool anyCommitted = sender->source->committed;
        receiverProcesses.clear();
        for (uint32_t r = receiveStart[k]; r < receiveEnd[k]; ++r) {
            Edge* receiver = edgeBuffer[r];
            int32_t p = receiver->process->index;
            if (p == senderProcess) {
                continue;
            }
            uint32_t row = static_cast<uint32_t>(p);
            if (receiverCount[row] == 0) {
                receiverProcesses.push_back(row);
                anyCommitted = anyCommitted || receiver->source->committed;
            }
            // A row holds at most maxReceiversPerLocation edges; one more would spill into the
            // next process's row.
            if (receiverCount[row] == maxReceiversPerLocation) {
                throw Bug("Synchronisation outside the edge's channel set");
            }
            receiverTable[row * maxReceiversPerLocation + receiverCount[row]++] = receiver;
        }

        // The counts are cleared on every way out, so the next sender starts afresh.
        struct ClearCounts
        {
            std::vector<uint32_t>& counts;
            const std::vector<uint32_t>& rows;
            ~ClearCounts()
            {
                for (uint32_t row : rows) {
                    counts[row] = 0;
                }
            }
        } clear{receiverCount, receiverProcesses};

        // In a committed state where neither the sender nor any receiving location is committed,
        // this broadcast emits nothing.
        if (committed && !anyCommitted) {
            return;
        }
        // With no receivers the product stays 1 and the sender is emitted alone; a product above
        // UINT32_MAX throws BroadcastOverflow before anything is emitted.
        uint64_t combinations = 1;
        for (uint32_t row : receiverProcesses) {
            combinations *= receiverCount[row];
            if (combinations > UINT32_MAX) {
                throw BroadcastOverflow();
            }
        }
        output[0] = sender;
        for (uint32_t i = 0; i < static_cast<uint32_t>(combinations); ++i) {
            // i is read as a mixed-radix number with one digit per receiving process: counts 2 and
            // 3 give 6 combinations, and i = 4 picks edge 4 % 2 = 0 of the first process and 2 % 3
            // = 2 of the second.
            uint32_t x = i;
            uint32_t n = 1;
            for (uint32_t row : receiverProcesses) {
                uint32_t count = receiverCount[row];
                output[n++] = receiverTable[row * maxReceiversPerLocation + x % count];
                x /= count;
            }
            emit(state, n);
        }
    }

    pipeline::Connectable* newTransitionFilter()
    {
        return new TransitionFilter();
    }
}
