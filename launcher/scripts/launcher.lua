-- The default launcher script.
local l = _launcher
l.title = config and config.title or "Wexel Micro Client"
l.appName = config and config.appName or "WexelDemo"
