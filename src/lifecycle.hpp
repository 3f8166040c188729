#pragma once
// Lifecycle events: revealing the main window on ready and reopen; stopping the watcher,
// killing the engine and letting saves that are writing finish at exit.

#include "platform/api/app_handle.hpp"
#include "platform/api/run_event.hpp"

namespace telva {

void handle_run_event(const platform::AppHandle& app, platform::RunEvent event);
void reveal_main_window(const platform::AppHandle& app);

}  // namespace telva
