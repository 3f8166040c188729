#pragma once
// URL patterns after the WHATWG URL Pattern standard, built from the constructor-string form
// ("http://127.0.0.1:8892/*"). Each of the eight components is compiled into a matcher of
// fixed text, "*" wildcards, ":name" groups, "(regex)" groups and their modifiers. Matching runs
// in time linear in the address; "(regex)" groups therefore refuse back-references and
// look-around, and a pattern whose automaton would grow too large is refused.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace platform {

class UrlPattern {
public:
    // Parses a constructor string. A missing or empty search or hash component, and a missing
    // or empty pathname or a pathname of exactly "/", become the wildcard "*".
    static std::expected<UrlPattern, std::string> parse(std::string_view constructor_string);

    // Matches an already parsed address component by component.
    bool matches(const Url& url) const;
    // Parses the address first; an address that does not parse matches nothing.
    bool matches(std::string_view address) const;

    // Copies share the parsed pattern, which is immutable: copying costs no parse and no memory.
    UrlPattern(const UrlPattern&);
    UrlPattern& operator=(const UrlPattern&);
    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    ~UrlPattern();

    struct Compiled;

private:
    explicit UrlPattern(std::shared_ptr<const Compiled> compiled);
    std::shared_ptr<const Compiled> m_compiled;
};

}  // namespace platform
