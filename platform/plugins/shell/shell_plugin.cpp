// The `shell` plug-in itself: its registered state and its page script.

#include "platform/base/exe_path.hpp"
#include "platform/plugins/shell/shell.hpp"

namespace platform::shell {

namespace {

// Routes a click on a link that would open a new window to an external address (http,
// https, mailto, tel) to "plugin:shell|open" instead, without waiting for the answer, and
// cancels the click's own effect. The first `a` element from the clicked element upwards
// decides; the walk never looks past it.
constexpr const char* LINK_CLICK_SCRIPT = R"js((function () {
  var OPENED_SCHEMES = ["http://", "https://", "mailto:", "tel:"];

  function opensExternally(anchor) {
    var href = typeof anchor.href === "string" ? anchor.href : "";
    if (href === "" || anchor.target !== "_blank") return false;
    for (var i = 0; i < OPENED_SCHEMES.length; i++) {
      if (href.indexOf(OPENED_SCHEMES[i]) === 0) return true;
    }
    return false;
  }

  function onClick(event) {
    for (var element = event.target; element; element = element.parentElement) {
      if (typeof element.nodeName !== "string" || element.nodeName.toUpperCase() !== "A") continue;
      if (opensExternally(element)) {
        try {
          var answer = window.__bridge.invoke("plugin:shell|open", { path: element.href });
          if (answer && typeof answer.catch === "function") answer.catch(function () {});
        } catch (error) {
          // No bridge on this page: the click is cancelled all the same.
        }
        event.preventDefault();
      }
      return;
    }
  }

  function install() {
    if (document.body) document.body.addEventListener("click", onClick);
  }

  if (document.readyState === "interactive" || document.readyState === "complete") {
    install();
  } else {
    document.addEventListener("DOMContentLoaded", install);
  }
})();
)js";

}  // namespace

std::expected<SidecarCommand, std::string> ShellState::sidecar_command(std::string_view name) const {
    auto executable = m_executable_path ? m_executable_path() : current_executable_path();
    if (!executable) return std::unexpected(executable.error());
    if (!executable->has_relative_path()) {
        return std::unexpected(std::string("current executable path has no parent"));
    }
    return SidecarCommand(executable->parent_path() / std::filesystem::path(name));
}

ShellPlugin::ShellPlugin(ExecutablePathFn executable_path) : m_executable_path(std::move(executable_path)) {
    if (!m_executable_path) m_executable_path = [] { return current_executable_path(); };
}

std::expected<void, std::string> ShellPlugin::initialize(const AppHandle& app, const nlohmann::json& settings) {
    (void)settings;
    // A second registration keeps the first state; there is nothing else to set up.
    app.manage(ShellState(m_executable_path));
    return {};
}

std::vector<std::string> ShellPlugin::page_scripts() const { return {LINK_CLICK_SCRIPT}; }

}  // namespace platform::shell
