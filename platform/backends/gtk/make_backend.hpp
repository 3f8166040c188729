#pragma once
// The product's backend, for the program's entry to choose; nothing of GTK shows here.

#include <memory>

#include "platform/api/backend.hpp"

namespace platform::gtk {

std::unique_ptr<Backend> make_gtk_backend();

}  // namespace platform::gtk
