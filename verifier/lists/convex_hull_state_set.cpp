/*
 * A state set that keeps one zone per discrete part and widens it on add. relateForAdd leaves a
 * zone included in or equal to the node's as covered; one that includes the node's replaces it;
 * one that only overlaps is first raised to the hull with the node's zone. addExplored runs one
 * add with keepStoredZones set, so an overlapping zone is reported covered and the stored zone
 * stays as it is. covers hulls an overlapping state but still answers false.
 */
#include "base/property_keys.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "verifier/lists/state_set.h"

using model::SymbolicState;

namespace verifier
{
    // ---------------------------------------------------------------------------
    // ConvexHullStateSet

    void ConvexHullStateSet::makeStores()
    {
        // The base stores must exist first: zoneStore is only set up there.
        StorageStateSet::makeStores();
        bool exact = true;
        zoneStore->setProperty(base::EXACT_RELATION, &exact);
    }

    // A new empty set with this set's settings; the caller owns it.
    StateSet<const void*>* ConvexHullStateSet::cloneEmpty()
    {
        ConvexHullStateSet* set = new ConvexHullStateSet();
        copySettings(*set);
        return set;
    }

    // The state's zone is replaced by a single DBM: its first DBM raised entrywise (maxInto) to
    // the node's stored zone.
    void ConvexHullStateSet::hullInto(StorageNode* node, SymbolicState& state)
    {
        // A private copy: the state's matrix may be shared with other states.
        dbm::dbm_ref_t hull(firstDbm(state), dimension);
        zoneStore->maxInto(hull.getWritable(), dimension, node->zone);
        state.zone.assign(hull);
    }

    // Only SUBSET and EQUAL count as covered. Both SUPERSET and DIFFERENT replace the node's zone,
    // DIFFERENT after the state is hulled. keepStoredZones holds back only the DIFFERENT case; a
    // SUPERSET zone still replaces the stored one.
    AbstractStateSet::NodeRelation ConvexHullStateSet::relateForAdd(Node* base, SymbolicState* state)
    {
        StorageNode* node = static_cast<StorageNode*>(base);
        if (!sameDiscrete(node, *state)) {
            return UNRELATED_TO_NODE;
        }
        const dbm::relation_t relation = zoneRelation(node, *state);
        if (relation == dbm::SUBSET || relation == dbm::EQUAL) {
            return COVERED_BY_NODE;
        }
        if (relation == dbm::DIFFERENT) {
            if (keepStoredZones) {
                return COVERED_BY_NODE;  // kept out: nothing explored the hull
            }
            hullInto(node, *state);
        }
        // Stored before the old zone goes, so that a failed store leaves the node whole.
        StorageNode replacement = *node;
        storeZone(&replacement, *state);
        releaseZone(node);
        node->zone = replacement.zone;
        // Only the EMPTY_ZONE bit comes from the replacement; every other flag of the node is
        // kept.
        node->flags = (node->flags & ~EMPTY_ZONE) | (replacement.flags & EMPTY_ZONE);
        return MERGED_INTO_NODE;
    }

    // The guard sets keepStoredZones for this one add and clears it on return or on a throw. The
    // result is true only when add reports ADD_NEW.
    bool ConvexHullStateSet::addExplored(SymbolicState* state)
    {
        struct Keeping  // for this add only, also when it throws
        {
            explicit Keeping(bool& flag) : flag(flag) { flag = true; }
            ~Keeping() { flag = false; }
            bool& flag;
        } keeping(keepStoredZones);
        const void* key = nullptr;
        return (add(state, false, key, false) & ADD_NEW) != 0;
    }

    // An overlapping state is widened to the hull as a side effect, yet the answer is still false.
    // The caller sees the widened zone.
    bool ConvexHullStateSet::covers(Node* base, SymbolicState* state)
    {
        StorageNode* node = static_cast<StorageNode*>(base);
        if (!sameDiscrete(node, *state)) {
            return false;
        }
        const dbm::relation_t relation = zoneRelation(node, *state);
        if (relation == dbm::DIFFERENT) {
            hullInto(node, *state);
        }
        return relation == dbm::SUBSET || relation == dbm::EQUAL;
    }
}
