#include "verifier/lists/list_factory.h"

#include "model/exceptions.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/lists/sweep_line.h"
#include "verifier/search_properties.h"
#include "verifier/system_exception.h"

#include <cstdlib>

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
        bool reduce = getSearchOptions().representation == 1;
        list->setProperty(verifier::REDUCE, &reduce);
    }
}

PassedList* newPassedList()
{
    PassedList* list = nullptr;
    switch (getSearchOptions().representation) {
    case 0:
    case 1:
        list = newStoragePassedList();
        break;
    case 2:
        list = newBitStatePassedList();
        break;
    case 3:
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
    if (options.representation > 3 || options.representation < 0) {
        throw SystemException("Representation not supported");
    }
    if (static_cast<uint32_t>(options.order) > 4) {
        throw SystemException("Order not supported");
    }
    const int32_t kind = options.order == 0 ? 0 : options.order == 3 ? 2 : 1;
    PassedWaitingList* list;
    if (options.representation == 2) {
        list = newBitStateHashingPassedWaitingList(kind);
    } else {
        const int32_t hull = options.representation == 3 ? 1 : 0;
        const base::Ref<System>& current = getCurrentSystem();
        if (sweepLineDisabled() || !current || current->progressMeasures.empty()) {
            list = makeSimplePassedWaitingList(kind, hull);
        } else {
            list = newSharedSweepLinePassedWaitingList(kind, hull, current->progressMeasures);
        }
    }
    if (list == nullptr) {
        throw Bug("Unreachable");
    }
    reduceProperty(list);
    return list;
}
