-- Deployment settings of the demo launcher: everything points at the demo
-- server (demo/server.py) on this machine. scripts/demo fills in the two
-- lines below (deployment.py config); an operator who copies the demo sets
-- them by hand: the server's address, and the engine's file digest of the
-- unpacked demo module (`mctool digest demogame.dll`).
local origin = "http://127.0.0.1:18080"
local moduleDigest = "00000000000000000000000000000000"

config = {
    title = "Wexel Demo",
    appName = "WexelDemo",

    portalUrl = origin .. "/portal/",
    entryUrl = origin .. "/portal/",
    downloadCentreUrl = origin .. "/portal/",
    frameUrls = { origin .. "/portal/" },
    gameUrls = { "/game/play" },
    exitUrl = origin .. "/exit",
    logoffUrl = origin .. "/portal/",

    -- The game page's server id replaces {server_id}.
    infoServerUrl = origin .. "/serverinfo?server_id={server_id}&t=",
    infoServerIdKey = "server_id",

    -- The launcher update: the demo publishes this very launcher.
    mcUrl = origin .. "/mc/mc.exe",
    mcMd5Url = origin .. "/mc/mc.md5",
    -- The demo has no browser plug-in to install.
    pluginUrl = "",

    officialSiteUrl = origin .. "/portal/",
    forumUrl = origin .. "/portal/",
    rechargeUrl = origin .. "/portal/",
    serviceUrl = origin .. "/portal/",

    -- The demo module is unsigned: it is trusted by its digest alone.
    acceptedSigners = {},
    acceptedLoaderDigests = { moduleDigest },
    acceptedProgramDigests = {},
    loaderRevocationUrl = origin .. "/loader/revoked.bin",

    pluginClassId = "{00000000-0000-0000-0000-000000000000}",
    pluginProgId = "WexelDemo.Plugin",
    pluginClassIds = { "{00000000-0000-0000-0000-000000000000}", "{00000000-0000-0000-0000-000000000001}" },
    pluginTypeLibId = "{00000000-0000-0000-0000-000000000002}",
    pluginDomain = "127.0.0.1",

    publisher = "Wexel Demo",
    publisherUrl = origin .. "/portal/",
    supportContact = "the demo's operator",
}
