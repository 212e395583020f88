-- Deployment settings of the default launcher. A deployer edits this file
-- (or ships a config.lua of their own beside the launcher).
config = {
    title = "Wexel Micro Client",
    appName = "WexelDemo",
}
