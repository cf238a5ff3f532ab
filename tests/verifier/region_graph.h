#ifndef ZALMIR_TESTS_VERIFIER_REGION_GRAPH_H
#define ZALMIR_TESTS_VERIFIER_REGION_GRAPH_H

// The exact meaning of a small network (timed_network.h) as its region
// graph, written from the system's documented semantics alone: the truth of
// every query kind, and the moves over sets of nodes with which a witness or
// counterexample is replayed (region_witness.h). A node is the location of
// each process, the value of v and a clock region (clock_region.h).
//
// - A transition is one edge without a channel, or a sender a! (u!) in one
//   process with a receiver a? (u?) in another. Guards are read before
//   either update; the sender's update runs first. It is enabled when its
//   guards hold and the target's invariants hold; while some process is in
//   a committed location, only transitions in which a process leaves a
//   committed location are.
// - Time may pass when no process is in an urgent or committed location and
//   no synchronisation on u is enabled. The time successor is allowed when
//   time may pass and the invariants hold on it.
// - E<> f: a reachable node satisfies f. A[] f: not E<> !f. deadlock: no
//   transition is enabled in the node nor in any node its allowed time
//   successors reach.
// - E[] f: from the initial node, within the f-nodes, an infinite path (a
//   cycle, a Zeno one too, or the all-above-M region letting time pass) or
//   a finite path to a stuck node: one with no enabled transition at all and
//   no allowed time successor. A<> f: not E[] !f. p --> q: from no reachable
//   p-node E[] !q.

#include "timed_network.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace region_test
{
    /// A transition named by the edge each process takes (-1: none).
    using Label = std::vector<int>;
    /// Node ids.
    using NodeSet = std::set<int>;
    /// A truth value per node id.
    using NodePredicate = std::vector<char>;

    class RegionGraph
    {
    public:
        struct Node
        {
            std::vector<int> location;
            int value;
            ClockRegion region;
        };
        struct Move
        {
            Label label;
            int target;
        };

        /// Every node reachable from the initial one, with regions for the
        /// constant maxConstant (at least the network's largest; the queries'
        /// largest too, for their atoms). Throws std::invalid_argument for a
        /// network outside the supported shape (an update out of v's range,
        /// a clock guard on an urgent channel, an initial node that breaks an
        /// invariant, more than 4 processes, 16 locations or 16 values).
        RegionGraph(const Network& network, int maxConstant) : network(network)
        {
            if (maxConstant < network.maxConstant()) {
                throw std::invalid_argument("RegionGraph: maximal constant below the network's");
            }
            if (network.processes.size() > 4 || network.valueMax > 15) {
                throw std::invalid_argument("RegionGraph: more than 4 processes or 16 values");
            }
            for (const NetworkProcess& p : network.processes) {
                if (p.locations() > 16) {
                    throw std::invalid_argument("RegionGraph: more than 16 locations");
                }
                for (const NetworkEdge& e : p.edges) {
                    if (e.channel == Channel::URGENT && !e.guard.empty()) {
                        throw std::invalid_argument("RegionGraph: a clock guard on an urgent channel");
                    }
                }
            }
            Node initial{std::vector<int>(network.processes.size(), 0), network.valueInitial,
                         ClockRegion(static_cast<int>(network.clocks.size()), maxConstant)};
            if (!invariantsHold(initial)) {
                throw std::invalid_argument("RegionGraph: the initial node breaks an invariant");
            }
            (void)idOf(initial);
            for (size_t n = 0; n < nodes.size(); ++n) {
                expand(static_cast<int>(n));
            }
        }

        int size() const { return static_cast<int>(nodes.size()); }
        const Node& node(int id) const { return nodes[static_cast<size_t>(id)]; }
        /// The enabled transitions of the node.
        const std::vector<Move>& moves(int id) const { return successors[static_cast<size_t>(id)]; }
        /// The allowed time successor (the node itself for the all-above-M
        /// region where time may pass), or -1.
        int delaySuccessor(int id) const { return delays[static_cast<size_t>(id)]; }
        /// No transition enabled and no allowed time successor.
        bool stuck(int id) const { return moves(id).empty() && delaySuccessor(id) < 0; }
        /// Time passes forever in the node (it is its own time successor).
        bool diverges(int id) const { return delaySuccessor(id) == id; }

        bool deadlocked(int id) const
        {
            for (int n = id;; n = delaySuccessor(n)) {
                if (!moves(n).empty()) {
                    return false;
                }
                if (delaySuccessor(n) < 0 || delaySuccessor(n) == n) {
                    return true;
                }
            }
        }

        bool holds(const Formula& f, int id) const
        {
            const Node& n = node(id);
            switch (f.kind) {
            case Formula::TRUTH:
                return true;
            case Formula::LOCATION:
                return n.location[static_cast<size_t>(f.process)] == f.location;
            case Formula::VALUE:
                return compareValues(n.value, f.value.op, f.value.bound);
            case Formula::CLOCK:
                return n.region.satisfies(f.atom);
            case Formula::DEADLOCK:
                return deadlocked(id);
            case Formula::NOT:
                return !holds(*f.left, id);
            case Formula::AND:
                return holds(*f.left, id) && holds(*f.right, id);
            default:
                return holds(*f.left, id) || holds(*f.right, id);
            }
        }

        NodePredicate where(const Formula& f) const
        {
            NodePredicate result(nodes.size());
            for (int id = 0; id < size(); ++id) {
                result[static_cast<size_t>(id)] = holds(f, id);
            }
            return result;
        }

        /// The nodes from which some maximal run keeps psi at every moment:
        /// the greatest set Z of psi-nodes each stuck or with a transition or
        /// allowed time successor into Z.
        NodePredicate alwaysOnSomeRun(const NodePredicate& psi) const
        {
            NodePredicate inside = psi;
            std::vector<int> count(nodes.size(), 0);  // successor edges into the set
            std::vector<std::vector<int>> predecessors(nodes.size());
            for (int id = 0; id < size(); ++id) {
                for (int target : targets(id)) {
                    predecessors[static_cast<size_t>(target)].push_back(id);
                    if (inside[static_cast<size_t>(target)]) {
                        ++count[static_cast<size_t>(id)];
                    }
                }
            }
            std::vector<int> dropped;
            for (int id = 0; id < size(); ++id) {
                if (inside[static_cast<size_t>(id)] && count[static_cast<size_t>(id)] == 0 && !stuck(id)) {
                    inside[static_cast<size_t>(id)] = 0;
                    dropped.push_back(id);
                }
            }
            while (!dropped.empty()) {
                const int gone = dropped.back();
                dropped.pop_back();
                for (int p : predecessors[static_cast<size_t>(gone)]) {
                    if (inside[static_cast<size_t>(p)] && --count[static_cast<size_t>(p)] == 0 && !stuck(p)) {
                        inside[static_cast<size_t>(p)] = 0;
                        dropped.push_back(p);
                    }
                }
            }
            return inside;
        }

        /// The exact verdict of the query.
        bool truth(const Query& query) const
        {
            switch (query.kind) {
            case Query::POSSIBLY:
            case Query::ALWAYS: {
                const bool negate = query.kind == Query::ALWAYS;
                for (int id = 0; id < size(); ++id) {
                    if (holds(*query.first, id) == !negate) {
                        return !negate;
                    }
                }
                return negate;
            }
            case Query::POTENTIALLY_ALWAYS:
                return alwaysOnSomeRun(where(*query.first))[0] != 0;
            case Query::EVENTUALLY:
                return alwaysOnSomeRun(where(*negation(query.first)))[0] == 0;
            default: {
                const NodePredicate escape = alwaysOnSomeRun(where(*negation(query.second)));
                for (int id = 0; id < size(); ++id) {
                    if (escape[static_cast<size_t>(id)] && holds(*query.first, id)) {
                        return false;
                    }
                }
                return true;
            }
            }
        }

        // --------------------------------------------------------------------
        // Replay of transitions over sets of nodes. within (null: every node)
        // confines the nodes passed to those where it holds.

        /// The nodes and every node their allowed time successors reach.
        NodeSet withDelays(NodeSet set, const NodePredicate* within = nullptr) const
        {
            std::vector<int> work(set.begin(), set.end());
            while (!work.empty()) {
                const int d = delaySuccessor(work.back());
                work.pop_back();
                if (d >= 0 && allowed(d, within) && set.insert(d).second) {
                    work.push_back(d);
                }
            }
            return set;
        }

        /// The targets of the transition label from the set.
        NodeSet after(const NodeSet& set, const Label& label, const NodePredicate* within = nullptr) const
        {
            NodeSet next;
            for (int id : set) {
                for (const Move& m : moves(id)) {
                    if (m.label == label && allowed(m.target, within)) {
                        next.insert(m.target);
                    }
                }
            }
            return next;
        }

        /// The greatest set of psi-nodes from each of which the loop's
        /// transitions, with psi-delays before and after each, lead back into
        /// the set: the nodes where the loop can be taken forever within psi.
        NodeSet repeatable(const std::vector<Label>& loop, const NodePredicate& psi) const
        {
            std::vector<NodeSet> reach(nodes.size());
            NodeSet set;
            for (int id = 0; id < size(); ++id) {
                if (!psi[static_cast<size_t>(id)]) {
                    continue;
                }
                NodeSet current = withDelays({id}, &psi);
                for (const Label& label : loop) {
                    current = withDelays(after(current, label, &psi), &psi);
                }
                reach[static_cast<size_t>(id)] = current;
                set.insert(id);
            }
            for (bool changed = true; changed;) {
                changed = false;
                for (auto it = set.begin(); it != set.end();) {
                    const NodeSet& ends = reach[static_cast<size_t>(*it)];
                    const bool back =
                        std::any_of(ends.begin(), ends.end(), [&](int e) { return set.count(e); });
                    if (back) {
                        ++it;
                    } else {
                        it = set.erase(it);
                        changed = true;
                    }
                }
            }
            return set;
        }

        std::string labelText(const Label& label) const
        {
            std::string text;
            for (size_t p = 0; p < label.size(); ++p) {
                if (label[p] >= 0) {
                    text += (text.empty() ? "" : " with ") + network.processes[p].name + " edge "
                            + std::to_string(label[p]) + " ("
                            + network.edgeText(static_cast<int>(p), label[p]) + ")";
                }
            }
            return text.empty() ? "no edge" : text;
        }

        std::string nodeText(int id) const
        {
            const Node& n = node(id);
            std::ostringstream out;
            out << "(";
            for (size_t p = 0; p < n.location.size(); ++p) {
                out << network.processes[p].name << "." << NetworkProcess::locationName(n.location[p]) << " ";
            }
            out << "v = " << n.value << "; " << n.region.text(network.clocks) << ")";
            return out.str();
        }

    private:
        static bool allowed(int id, const NodePredicate* within)
        {
            return within == nullptr || (*within)[static_cast<size_t>(id)];
        }

        std::vector<int> targets(int id) const
        {
            std::vector<int> result;
            for (const Move& m : moves(id)) {
                result.push_back(m.target);
            }
            if (delaySuccessor(id) >= 0) {
                result.push_back(delaySuccessor(id));
            }
            return result;
        }

        bool invariantsHold(const Node& n) const
        {
            for (size_t p = 0; p < n.location.size(); ++p) {
                for (const ClockAtom& atom :
                     network.processes[p].invariant[static_cast<size_t>(n.location[p])]) {
                    if (!n.region.satisfies(atom)) {
                        return false;
                    }
                }
            }
            return true;
        }

        LocationKind kindOf(const Node& n, size_t process) const
        {
            return network.processes[process].kinds[static_cast<size_t>(n.location[process])];
        }

        bool guardHolds(const NetworkEdge& e, const Node& n) const
        {
            for (const ClockAtom& atom : e.guard) {
                if (!n.region.satisfies(atom)) {
                    return false;
                }
            }
            for (const ValueAtom& atom : e.valueGuard) {
                if (!compareValues(n.value, atom.op, atom.bound)) {
                    return false;
                }
            }
            return true;
        }

        /// Takes the edge of the process on n (its guard already read).
        void take(Node& n, size_t process, const NetworkEdge& e) const
        {
            n.location[process] = e.target;
            for (int c : e.resets) {
                n.region = n.region.reset(c);
            }
            n.value = e.update.apply(n.value);
            if (n.value < 0 || n.value > network.valueMax) {
                throw std::invalid_argument("RegionGraph: an update takes v out of its range");
            }
        }

        uint64_t keyOf(const Node& n) const
        {
            uint64_t key = n.region.key();
            key = key * 16 + static_cast<uint64_t>(n.value);
            for (int l : n.location) {
                key = key * 16 + static_cast<uint64_t>(l);
            }
            return key;
        }

        int idOf(const Node& n)
        {
            const auto [entry, added] = ids.emplace(keyOf(n), static_cast<int>(nodes.size()));
            if (added) {
                nodes.push_back(n);
            }
            return entry->second;
        }

        /// Records the node's transitions and time successor, adding new nodes.
        void expand(int id)
        {
            const Node source = node(id);
            const size_t count = source.location.size();
            bool committed = false;
            bool urgent = false;
            for (size_t p = 0; p < count; ++p) {
                committed = committed || kindOf(source, p) == LocationKind::COMMITTED;
                urgent = urgent || kindOf(source, p) != LocationKind::NORMAL;
            }
            std::vector<Move> found;
            bool urgentSync = false;
            auto offer = [&](const Label& label, const Node& target, bool onUrgentChannel) {
                if (invariantsHold(target)) {
                    found.push_back(Move{label, idOf(target)});
                    urgentSync = urgentSync || onUrgentChannel;
                }
            };
            for (size_t p = 0; p < count; ++p) {
                const std::vector<NetworkEdge>& edges = network.processes[p].edges;
                for (size_t e = 0; e < edges.size(); ++e) {
                    const NetworkEdge& edge = edges[e];
                    if (edge.channel != Channel::NONE || edge.source != source.location[p]
                        || (committed && kindOf(source, p) != LocationKind::COMMITTED)
                        || !guardHolds(edge, source)) {
                        continue;
                    }
                    Node target = source;
                    take(target, p, edge);
                    Label label(count, -1);
                    label[p] = static_cast<int>(e);
                    offer(label, target, false);
                }
            }
            for (size_t p = 0; p < count; ++p) {
                const std::vector<NetworkEdge>& sends = network.processes[p].edges;
                for (size_t e = 0; e < sends.size(); ++e) {
                    const NetworkEdge& send = sends[e];
                    if (send.channel == Channel::NONE || !send.send || send.source != source.location[p]
                        || !guardHolds(send, source)) {
                        continue;
                    }
                    for (size_t q = 0; q < count; ++q) {
                        const std::vector<NetworkEdge>& receives = network.processes[q].edges;
                        for (size_t f = 0; q != p && f < receives.size(); ++f) {
                            const NetworkEdge& receive = receives[f];
                            if (receive.channel != send.channel || receive.send
                                || receive.source != source.location[q] || !guardHolds(receive, source)
                                || (committed && kindOf(source, p) != LocationKind::COMMITTED
                                    && kindOf(source, q) != LocationKind::COMMITTED)) {
                                continue;
                            }
                            Node target = source;
                            take(target, p, send);
                            take(target, q, receive);
                            Label label(count, -1);
                            label[p] = static_cast<int>(e);
                            label[q] = static_cast<int>(f);
                            offer(label, target, send.channel == Channel::URGENT);
                        }
                    }
                }
            }
            int delay = -1;
            if (!urgent && !urgentSync) {
                Node later = source;
                later.region = source.region.delayed();
                if (invariantsHold(later)) {
                    delay = idOf(later);
                }
            }
            successors.resize(nodes.size());
            delays.resize(nodes.size(), -1);
            successors[static_cast<size_t>(id)] = std::move(found);
            delays[static_cast<size_t>(id)] = delay;
        }

        Network network;
        std::vector<Node> nodes;
        std::unordered_map<uint64_t, int> ids;
        std::vector<std::vector<Move>> successors;
        std::vector<int> delays;
    };
}

#endif
