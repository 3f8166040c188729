// Process entry: the start routine prepares the process and runs the main routine with the
// product's backend.

#include "platform/backends/gtk/make_backend.hpp"
#include "platform/base/start.hpp"
#include "src/run_app.hpp"

int main(int argc, char** argv) {
    return platform::start_main(argc, argv, [] { telva::run_app(platform::gtk::make_gtk_backend); });
}
