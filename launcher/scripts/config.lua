-- Deployment settings of the launcher.
--
-- Everything that names a product, an operator or an address lives here, so a
-- deployer edits this one file (embedded at build time, or shipped as
-- config.lua beside the launcher, which is read when no embedded copy exists).
-- The values below are neutral placeholders of this project.
config = {
    -- Window title, tray tip, shortcut and uninstall entry name.
    title = "Wexel 微端",
    -- Names the per-user data folder and the installed files.
    appName = "WexelDemo",

    -- The web portal: log-in, server list, news.
    portalUrl = "http://portal.wexel.example/",
    -- Portal entry with channel/eno parameters (see launcher.lua).
    entryUrl = "http://portal.wexel.example/entry",
    -- Download centre; a channel name from the executable's name is appended.
    downloadCentreUrl = "http://download.wexel.example/mc/",
    -- Addresses that belong to the portal (frame window) rather than the game.
    frameUrls = { "http://portal.wexel.example/" },
    -- Fragments of game page addresses.
    gameUrls = { "/game/play", "/game/start" },
    exitUrl = "http://portal.wexel.example/exit",
    logoffUrl = "http://portal.wexel.example/logout",

    -- Server information for the server drop-down.
    infoServerUrl = "http://portal.wexel.example/serverinfo?t=",
    infoServerIdKey = "server_id",

    -- Self-update: the launcher and the text of its published MD5.
    mcUrl = "http://download.wexel.example/mc/mc.exe",
    mcMd5Url = "http://download.wexel.example/mc/mc.md5",
    -- Installer of the game's browser plug-in.
    pluginUrl = "http://download.wexel.example/plugin/setup.exe",

    -- Pages the player can open from the first window.
    officialSiteUrl = "http://www.wexel.example/",
    forumUrl = "http://forum.wexel.example/",
    rechargeUrl = "http://pay.wexel.example/",
    serviceUrl = "http://service.wexel.example/",

    -- Code signers whose signature makes a downloaded loader module trusted,
    -- and loader digests (long text form) accepted without a signature.
    acceptedSigners = { "Wexel Example Studio" },
    acceptedLoaderDigests = {},
    -- The distributor's list of revoked loader files, fetched once a loader
    -- has started; empty for none.
    loaderRevocationUrl = "http://download.wexel.example/loader/revoked.bin",
    -- Programs the launcher downloads and starts (its own update, the plug-in
    -- installer, the hall program) run when signed by an accepted signer or
    -- when their file digest (long text form) is listed here.
    acceptedProgramDigests = {},
    -- The game's browser plug-in: its class id and programmatic id, checked
    -- in the registry to tell whether it is installed.
    pluginClassId = "{00000000-0000-0000-0000-000000000000}",
    pluginProgId = "WexelDemo.Plugin",
    -- The control plug-in's two class ids and its type library, and the
    -- distributor domain of the browser plug-in's registry key.
    pluginClassIds = { "{00000000-0000-0000-0000-000000000000}", "{00000000-0000-0000-0000-000000000001}" },
    pluginTypeLibId = "{00000000-0000-0000-0000-000000000002}",
    pluginDomain = "wexel.example",

    -- Publisher values of the uninstall entry and the support contact.
    publisher = "Wexel Example Studio",
    publisherUrl = "http://www.wexel.example/",
    supportContact = "support@wexel.example",
}
