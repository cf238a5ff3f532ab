// A driver for trying the engine by hand:
//   verifier_check_model MODEL.xml PROPERTY [order extrapolation representation reduction] [--trace]
// checks the property on the model and prints the verdict, the number of
// stored symbolic states and of reachable discrete states (the latter from
// a full search with a query that never holds), and with --trace the
// rebuilt path, one state per line. Exit status 0 when a verdict was
// reached, 1 on an error.

#include "checker_fixture.h"

#include "model/tables.h"
#include "verifier/checkers/trace_generation.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

using model::ExpressionHandle;
using model::SymbolicState;

using namespace checker_test;
using verifier::CheckerOptions;
using verifier::concatTraces;
using verifier::ExtrapolationInfo;
using verifier::ModelChecker;
using verifier::Path;
using verifier::StatisticRecord;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: " << argv[0]
                  << " MODEL.xml PROPERTY [order extrapolation representation reduction] [--trace]\n";
        return 1;
    }
    bool trace = false;
    std::vector<int32_t> numbers;
    for (int k = 3; k < argc; ++k) {
        if (std::strcmp(argv[k], "--trace") == 0) {
            trace = true;
        } else {
            numbers.push_back(std::atoi(argv[k]));
        }
    }
    try {
        KIVO::TimedAutomataSystem model;
        if (parseSystemXmlFile(argv[1], &model, true) != 0 || model.hasErrors()) {
            std::cerr << "cannot load " << argv[1]
                      << (model.hasErrors() ? ": " + model.getErrors()[0].message : std::string()) << "\n";
            return 1;
        }
        CheckerOptions options;
        options.order = numbers.size() > 0 ? numbers[0] : 0;
        options.extrapolation = numbers.size() > 1 ? numbers[1] : 0;
        options.representation = numbers.size() > 2 ? numbers[2] : 1;
        options.reduction = numbers.size() > 3 ? numbers[3] : 1;
        options.traceKind = trace ? 1 : 0;
        options.hashsize = 22;
        base::Ref<ModelChecker> checker(new ModelChecker(&model, &options));
        if (model.hasErrors()) {
            std::cerr << "cannot compile: " << model.getErrors()[0].message << "\n";
            return 1;
        }
        std::string message;
        base::Ref<TestJob> job = makeJob(*checker, argv[2], &message);
        if (!job) {
            std::cerr << "property refused: " << message << "\n";
            return 1;
        }
        checker->run(job.get());
        std::cout << "verdict: " << resultName(job->result) << "\n";
        if (const StatisticRecord* size = job->statistics->find("Size")) {
            std::cout << "stored states: " << size->provider->getStatistic(size->id) << "\n";
        }
        if (trace && job->stem) {
            SymbolicState* initial = checker->getSystem()->getInitialState();
            const ExpressionHandle query =
                job->kind <= 3 ? checker->makeQuery(job.get()) : ExpressionHandle();
            base::Ref<Path> last = checker->makePath(initial, concatTraces(job->stem, job->loop), query);
            initial->release();
            for (Path* step = last ? last->first() : nullptr; step != nullptr; step = step->getSuccessor()) {
                step->getState()->writeProtocol(std::cout, 0);
                std::cout << "\n";
            }
        }
        checker->setup(ExtrapolationInfo(), true);
        auto* counter = new DiscreteStateCounter();
        ExpressionHandle everything(counter);
        checker->checkReachability(everything);
        std::cout << "discrete states: " << counter->seen.size() << "\n";
        return job->result >= 2 && job->result <= 4 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
