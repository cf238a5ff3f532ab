/*
 * Derives the per-location views of a compiled process once the compiler has placed its locations
 * and edges. finalise sizes every location's channel sets to the channel table, then walks the
 * edge list. It files each edge under its source's outgoing and its target's incoming lists and
 * folds its channels into the source's bits and urgent lists. Last, a depth-first search from the
 * initial location flags the loop entries.
 */
#include "model/process.h"

#include <cstdlib>

#include "model/exceptions.h"
#include "model/tables.h"

namespace model
{
    Process::Process(uint32_t locationCount, const std::string& name)
        : locations(locationCount, nullptr), outgoing(locationCount), incoming(locationCount), name(name)
    {
    }

    void Process::accept(ModelVisitor& visitor)
    {
        for (Location* location : locations) {
            location->accept(visitor);
        }
        for (const base::Ref<Edge>& edge : edges) {
            edge->accept(visitor);
        }
        visitor.visitProcess(*this);
    }

    void Process::finalise()
    {
        uint32_t channelCount = ChannelInfo::size();
        // Every location pointer must already be set, since each one is dereferenced here.
        for (Location* location : locations) {
            location->channels.resize(channelCount);
            location->urgentChannels.resize(channelCount);
        }
        for (const base::Ref<Edge>& edge : edges) {
            edge->setProcess(this);
            Location* source = edge->source;
            // localIndex serves as the list index, so it must be below the location count given to
            // the constructor.
            addOutgoing(static_cast<uint32_t>(source->localIndex), edge);
            addIncoming(static_cast<uint32_t>(edge->target->localIndex), edge);
            if (edge->channels.empty()) {
                continue;
            }
            bool urgent = false;
            bool broadcast = false;
            for (int32_t key : edge->channels) {  // ascending
                int32_t id = std::abs(key);
                // Positive keys send and negative keys receive. With 40 channels, key -41 throws,
                // while key -40 becomes receive bit 39 in word 1.
                if (key == 0 || static_cast<uint32_t>(id) > channelCount) {
                    throw Bug("Edge synchronises on an unknown channel");
                }
                const ChannelEntry& channel = ChannelInfo::get(id);
                // Both flags accumulate over all the edge's channels, so a single urgent or
                // broadcast channel is enough to flag the edge.
                urgent = urgent || channel.urgent;
                broadcast = broadcast || channel.broadcast;
                // Broadcast channels set no bit, so sharesChannel and any only see non-broadcast
                // channels.
                if (!channel.broadcast) {
                    uint32_t bit = static_cast<uint32_t>(id - 1);
                    if (key > 0) {
                        source->channels.addSend(bit);
                    } else {
                        source->channels.addReceive(bit);
                    }
                    if (channel.urgent) {
                        if (key > 0) {
                            source->urgentChannels.addSend(bit);
                        } else {
                            source->urgentChannels.addReceive(bit);
                        }
                    }
                }
            }
            if (urgent) {
                if (!broadcast) {
                    source->urgentChannelEdges.push_back(edge);
                } else if (*edge->channels.begin() > 0) {  // the edge sends
                    source->urgentBroadcastSends.push_back(edge);
                }
            }
        }
        // Every location starts unseen; without an initial location no loop entries are marked.
        std::vector<int32_t> marks(locations.size(), 0);
        if (initialLocation != nullptr) {
            markLoopEntries(static_cast<uint32_t>(initialLocation->localIndex), marks);
        }
    }

    void Process::markLoopEntries(uint32_t v, std::vector<int32_t>& marks)
    {
        // An explicit stack of (location, next outgoing edge): a recursive search
        // would go as deep as the process has locations.
        std::vector<std::pair<uint32_t, size_t>> stack;
        marks[v] = 1;
        stack.emplace_back(v, 0);
        while (!stack.empty()) {
            uint32_t current = stack.back().first;
            size_t next = stack.back().second;
            const EdgeList& leaving = outgoing[current];
            // Once all outgoing edges are tried, the location leaves the path; mark 2 means a
            // later edge into it closes no cycle.
            if (next == leaving.size()) {
                marks[current] = 2;
                stack.pop_back();
                continue;
            }
            // The position is advanced before any push, so the search resumes at the following
            // edge when it returns here.
            stack.back().second = next + 1;
            Location* target = leaving[next]->target;
            uint32_t t = static_cast<uint32_t>(target->localIndex);
            if (marks[t] == 0) {
                marks[t] = 1;
                stack.emplace_back(t, 0);
            } else if (marks[t] == 1) {
                target->loopEntry = true;
            }
        }
    }
}
