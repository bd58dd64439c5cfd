#pragma once

namespace korvena::host {

// Base of every plug-in object; the registrar owns them and destroys them with itself.
class Plugin
{
public:
    virtual ~Plugin() = default;
};

} // namespace korvena::host
