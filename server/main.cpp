// The verification server: a graphical front end starts it as a child
// process and drives it over standard input and output.

#include "server/command_loop.h"
#include "server/model_checker_adapter.h"

#include <cstdlib>
#include <ctime>

int main()
{
    // The random search order and random successor sorting draw from it.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    server::installModelChecker();
    return server::serve();
}
