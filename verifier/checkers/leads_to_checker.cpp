/*
 * Splits a leads-to query between the model checker's reachability search and an owned liveness
 * checker. setProperty gives the premise to reachability and the negated conclusion to liveness.
 * prepare chains reachability into liveness into the output, and put and finish drive the
 * reachability search first.
 */
#include "verifier/checkers/leads_to_checker.h"

#include "model/clock_expression.h"
#include "model/exceptions.h"
#include "verifier/checkers/liveness_checker.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::Expression;
using model::ExpressionHandle;
using model::OrExpr;
using model::SymbolicState;

namespace verifier
{
    LeadsToChecker::LeadsToChecker(ReachabilitySearch* reachability, FilterConfiguration* configuration)
        : reachability(reachability)
    {
        if (reachability == nullptr) {
            throw Bug("Leads-to checker without a reachability search");
        }
        liveness = newLivenessChecker(configuration);
        // The collection owns the liveness checker and forwards setProperty, prepare and finish to
        // it.
        collection.add(liveness);
    }

    void LeadsToChecker::setProperty(const char* key, void* value)
    {
        Expression* expression = nullptr;
        if (pipeline::takeProperty(key, value, verifier::EXPRESSION, expression)) {
            OrExpr* query = dynamic_cast<OrExpr*>(expression);
            if (query == nullptr) {
                throw Bug("Leads-to query is not a disjunction of premise and conclusion");
            }
            reachability->setProperty(verifier::EXPRESSION, query->left.get());
            ExpressionHandle notConclusion = query->right->negate();
            liveness->setProperty(verifier::EXPRESSION, notConclusion.get());
            // Returning here keeps the whole disjunction away from both the reachability search
            // and the collection.
            return;
        }
        reachability->setProperty(key, value);
        collection.setProperty(key, value);
    }

    void LeadsToChecker::prepare()
    {
        // Connections are made before either prepare, so each stage is prepared with its output
        // already set.
        reachability->connect(liveness);
        liveness->connect(next);
        reachability->prepare();
        collection.prepare();
    }

    bool LeadsToChecker::put(SymbolicState* state)
    {
        // The liveness checker gets states only through the reachability search's output.
        return reachability->put(state);
    }

    void LeadsToChecker::finish()
    {
        reachability->finish();
        collection.finish();
    }

    LeadsToChecker* newLeadsToChecker(ReachabilitySearch* reachability, FilterConfiguration* configuration)
    {
        return new LeadsToChecker(reachability, configuration);
    }
}
