// Process entry: the start routine prepares the process and runs the main routine.

#include "platform/start.hpp"
#include "src/run_app.hpp"

int main(int argc, char** argv) { return platform::start_main(argc, argv, telva::run_app); }
