/*
 * Builds the lists a search uses, picking each kind from the options and system stored here.
 * setSearchOptions and setCurrentSystem have to come before the factories, which read the stored
 * values on every call. A passed list depends on the representation alone. A passed/waiting list
 * depends on representation and order, and becomes a sweep-line list only when the system has
 * progress measures and the switch is unset. Every new list then gets the REDUCE property.
 */
#include "verifier/lists/list_factory.h"

#include "model/exceptions.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/lists/state_order.h"
#include "verifier/lists/sweep_line.h"
#include "verifier/search_properties.h"
#include "verifier/system_exception.h"

#include <cstdlib>

using model::Bug;
using model::System;

namespace verifier
{
    namespace
    {
        /// The process-wide inputs of the factories; never torn down, so static
        /// objects may still read them while the process ends.
        struct FactoryInputs
        {
            CheckerOptions options;
            base::Ref<System> currentSystem;
        };

        FactoryInputs& globals()
        {
            // A function-local static, created on the first call and never deleted, so no
            // destructor runs at exit.
            static FactoryInputs* values = new FactoryInputs();
            return *values;
        }
    }

    bool sweepLineDisabled()
    {
        static const bool disabled = std::getenv("ZALMIR_DISABLE_SWEEPLINE") != nullptr;
        return disabled;
    }

    void setSearchOptions(const CheckerOptions& options)
    {
        globals().options = options;
    }

    const CheckerOptions& getSearchOptions()
    {
        return globals().options;
    }

    void setCurrentSystem(const base::Ref<System>& system)
    {
        globals().currentSystem = system;
    }

    const base::Ref<System>& getCurrentSystem()
    {
        return globals().currentSystem;
    }

    namespace
    {
        void reduceProperty(pipeline::Connectable* list)
        {
            // REDUCE is true only for REPRESENTATION_COMPACT; DBM and both approximations get
            // false.
            bool reduce = getSearchOptions().representation == REPRESENTATION_COMPACT;
            list->setProperty(verifier::REDUCE, &reduce);
        }
    }

    PassedList* newPassedList()
    {
        PassedList* list = nullptr;
        // DBM and compact get the same storage list and differ only in the REDUCE value set below.
        switch (getSearchOptions().representation) {
        case REPRESENTATION_DBM:
        case REPRESENTATION_COMPACT:
            list = newStoragePassedList();
            break;
        case REPRESENTATION_UNDER_APPROXIMATION:
            list = newBitStatePassedList();
            break;
        case REPRESENTATION_OVER_APPROXIMATION:
            list = newConvexHullPassedList();
            break;
        default:
            throw SystemException("Representation not supported");
        }
        reduceProperty(list);
        return list;
    }

    PassedWaitingList* newPassedWaitingList()
    {
        const CheckerOptions& options = getSearchOptions();
        // Accepts exactly the representations from REPRESENTATION_DBM through
        // REPRESENTATION_OVER_APPROXIMATION; anything else throws before any list is made.
        if (options.representation > REPRESENTATION_OVER_APPROXIMATION
            || options.representation < REPRESENTATION_DBM) {
            throw SystemException("Representation not supported");
        }
        // The cast to unsigned turns a negative order into a large value, so this single
        // comparison also rejects it.
        if (static_cast<uint32_t>(options.order) > ORDER_CHEAPEST_SUCCESSOR_FIRST) {
            throw SystemException("Order not supported");
        }
        const ListDiscipline discipline = listDisciplineOf(options.order);
        PassedWaitingList* list;
        if (options.representation == REPRESENTATION_UNDER_APPROXIMATION) {
            list = newBitStateHashingPassedWaitingList(discipline);
        } else {
            // hull 1 selects the convex-hull state set and 0 the storage set.
            const int32_t hull = options.representation == REPRESENTATION_OVER_APPROXIMATION ? 1 : 0;
            const base::Ref<System>& current = getCurrentSystem();
            // Falls back to the simple list when the switch is set, no system is stored, or the
            // system has no progress measures.
            if (sweepLineDisabled() || !current || current->progressMeasures.empty()) {
                list = makeSimplePassedWaitingList(discipline, hull);
            } else {
                list = newSharedSweepLinePassedWaitingList(discipline, hull, current->progressMeasures);
            }
        }
        // The list makers return null for a discipline newStateOrder does not know, and that
        // reaches here as a Bug.
        if (list == nullptr) {
            throw Bug("Unreachable");
        }
        reduceProperty(list);
        return list;
    }
}
