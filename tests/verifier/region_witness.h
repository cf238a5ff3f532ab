#ifndef ZALMIR_TESTS_VERIFIER_REGION_WITNESS_H
#define ZALMIR_TESTS_VERIFIER_REGION_WITNESS_H

// Whether a witness or counterexample, given as the transitions of its stem
// and of its loop, is a true one in the region graph (region_graph.h). The
// transitions are replayed over sets of nodes: each must be enabled in some
// node reached so far (allowed delays in between).
//
// - E<> f, A[] f: after the stem (and the loop, empty here) some node reached
//   satisfies f (A[]: !f).
// - E[] psi, A<> !psi, p --> !psi: from where the liveness part starts (the
//   initial node; for -->, the first node of the stem, at any step, that
//   satisfies p and psi, reached through any moves and delays) every node
//   passed satisfies psi. With a loop, the loop's transitions can be taken
//   forever within psi from some node the stem reaches; without one, some
//   node the stem reaches within psi is stuck or lets time diverge there.

#include "region_graph.h"

#include <string>
#include <vector>

namespace region_test
{
    namespace witness_detail
    {
        inline std::string setText(const RegionGraph& graph, const NodeSet& set)
        {
            std::string text;
            int shown = 0;
            for (int id : set) {
                if (++shown > 6) {
                    return text + " ...";
                }
                text += (text.empty() ? "" : " ") + graph.nodeText(id);
            }
            return text.empty() ? "none" : text;
        }

        /// The liveness part from start on: stem[from...] within psi, then
        /// the loop or the path end. Empty when it holds.
        inline std::string livenessFault(const RegionGraph& graph, const NodePredicate& psi,
                                         const NodeSet& start, const std::vector<Label>& stem, size_t from,
                                         const std::vector<Label>& loop, const NodeSet& repeatable)
        {
            NodeSet set = graph.withDelays(start, &psi);
            for (size_t k = from; k < stem.size(); ++k) {
                const NodeSet next = graph.withDelays(graph.after(set, stem[k], &psi), &psi);
                if (next.empty()) {
                    return "stem transition " + std::to_string(k) + " (" + graph.labelText(stem[k])
                           + ") reaches no node within the formula from " + setText(graph, set);
                }
                set = next;
            }
            if (loop.empty()) {
                for (int id : set) {
                    if (graph.stuck(id) || graph.diverges(id)) {
                        return "";
                    }
                }
                return "the path ends where no node is stuck or lets time diverge within the formula: "
                       + setText(graph, set);
            }
            for (int id : set) {
                if (repeatable.count(id) != 0) {
                    return "";
                }
            }
            return "the loop cannot be taken forever within the formula from the nodes the stem reaches: "
                   + setText(graph, set);
        }
    }

    /// Empty when stem and loop make a witness (E<>, E[]) or counterexample
    /// (A[], A<>, -->) of query; else what is wrong with it.
    inline std::string witnessFault(const RegionGraph& graph, const Query& query,
                                    const std::vector<Label>& stem, const std::vector<Label>& loop)
    {
        using witness_detail::setText;
        if (query.kind == Query::POSSIBLY || query.kind == Query::ALWAYS) {
            const FormulaRef goal = query.kind == Query::POSSIBLY ? query.first : negation(query.first);
            std::vector<Label> path = stem;
            path.insert(path.end(), loop.begin(), loop.end());
            NodeSet set = graph.withDelays({0});
            for (size_t k = 0; k < path.size(); ++k) {
                const NodeSet next = graph.withDelays(graph.after(set, path[k]));
                if (next.empty()) {
                    return "transition " + std::to_string(k) + " (" + graph.labelText(path[k])
                           + ") is enabled in no node reached: " + setText(graph, set);
                }
                set = next;
            }
            for (int id : set) {
                if (graph.holds(*goal, id)) {
                    return "";
                }
            }
            return "no node reached satisfies "
                   + std::string(query.kind == Query::POSSIBLY ? "" : "the negation of ")
                   + "the formula: " + setText(graph, set);
        }
        const FormulaRef kept = query.kind == Query::POTENTIALLY_ALWAYS ? query.first
                                : query.kind == Query::EVENTUALLY       ? negation(query.first)
                                                                        : negation(query.second);
        const NodePredicate psi = graph.where(*kept);
        const NodeSet repeatable = loop.empty() ? NodeSet() : graph.repeatable(loop, psi);
        if (query.kind != Query::LEADS_TO) {
            if (!psi[0]) {
                return "the formula fails in the initial node";
            }
            return witness_detail::livenessFault(graph, psi, {0}, stem, 0, loop, repeatable);
        }
        // The premise with the negated conclusion may first hold after any
        // step of the stem.
        std::string fault = "no node of the stem satisfies the premise and the negated conclusion";
        NodeSet set = graph.withDelays({0});
        for (size_t k = 0;; ++k) {
            NodeSet start;
            for (int id : set) {
                if (psi[static_cast<size_t>(id)] && graph.holds(*query.first, id)) {
                    start.insert(id);
                }
            }
            if (!start.empty()) {
                const std::string attempt =
                    witness_detail::livenessFault(graph, psi, start, stem, k, loop, repeatable);
                if (attempt.empty()) {
                    return "";
                }
                fault = "from step " + std::to_string(k) + " on: " + attempt;
            }
            if (k == stem.size()) {
                return fault;
            }
            const NodeSet next = graph.withDelays(graph.after(set, stem[k]));
            if (next.empty()) {
                return "transition " + std::to_string(k) + " (" + graph.labelText(stem[k])
                       + ") is enabled in no node reached: " + setText(graph, set) + "; " + fault;
            }
            set = next;
        }
    }
}

#endif
