-- The demo launcher's script: the default script's windows and flow, without
-- a desktop shortcut and without an embedded loader (the demo module is
-- always downloaded from the demo server). Deployment values come from the
-- demo config.lua (the global `config`).
local l = _launcher
local cfg = config or {}

-- Skin images embedded in the launcher (resource type WEXELRES).
local function images(base)
    return { base .. ".png", base .. "_hover.png", base .. "_down.png" }
end
local skin = {
    icon = "title_icon.png",
    titleLeft = "title_left.png", titleMiddle = "title_mid.png", titleRight = "title_right.png",
    logo = "logo.png",
    trayButton = images("sys_tray"), minButton = images("sys_min"), maxButton = images("sys_max"),
    restoreButton = images("sys_restore"), closeButton = images("sys_close"),
    menuText = "menu_text_bg.png", menuTextHover = "menu_text_bg_hover.png",
    menuHome = images("menu_home"), menuGame = images("menu_game"), menuRefresh = images("menu_refresh"),
    menuClean = images("menu_clean"), menuBoss = images("menu_boss"), menuIm = images("menu_im"),
    menuServer = images("menu_server"),
    frame0 = "frame0_bg.png",
    frame0Close = images("frame0_close"), frame0Min = images("frame0_min"),
    dialog = { [1] = "dlg1_bg.png", [2] = "dlg2_bg.png", [4] = "dlg4_bg.png", [5] = "dlg5_bg.png", [6] = "dlg6_bg.png" },
    dialogClose = images("dlg_close"),
    change = images("btn_change"), logoff = images("btn_logoff"), save = images("btn_save"),
    cancel = images("btn_cancel"), install = images("btn_install"), ok = images("btn_ok"),
    progress = { "progress_full.png", "progress_empty.png" },
}
local font = "微软雅黑"
local textColour, titleColour = 0xE8E2D0, 0xE8B978

local function centred(w, h)
    local sw, sh = l.screenWidth, l.screenHeight
    return math.floor((sw - w) / 2), math.floor((sh - h) / 2)
end

-- 1. Names.
l.title = cfg.title or "Wexel"
l.appName = cfg.appName or "Wexel"
l.useCurrentPath = false

-- 2. The command line. A demo makes no desktop shortcut. "/direct" starts
-- the demo module without any page (launch mode 2): it must lie beside the
-- launcher's start folder as "demogame.dll" (the demo launcher embeds no
-- loader), and is trusted by its digest like the downloaded one.
local cmd = l.cmd or ""
local function takeSwitch(name)
    local s, e = string.find(string.lower(cmd), name, 1, true)
    if not s then return false end
    cmd = string.sub(cmd, 1, s - 1) .. string.sub(cmd, e + 1)
    return true
end
takeSwitch("/noshortcut")
l.passArgs = "/noshortcut"
local direct = takeSwitch("/direct")
if direct then
    l.useCurrentPath = true
end
if string.find(cmd, "/regserver", 1, true) then
    l:abort()
    return
end
local fileOp = false
if string.find(cmd, "/copy", 1, true) then
    local s, e = string.find(cmd, "/copy ", 1, true)
    l:copyTo(s and string.sub(cmd, e + 1) or "")
    fileOp = true
elseif string.find(cmd, "/delete", 1, true) then
    local s, e = string.find(cmd, "/delete ", 1, true)
    l:deleteFile(s and string.sub(cmd, e + 1) or "")
    fileOp = true
end
if fileOp then
    cmd = ""
end
cmd = string.gsub(cmd, "^%s+", "")
cmd = string.gsub(cmd, "%s+$", "")

-- 3. The main window: title bar, menu bar, server information.
l.resizable = true
-- Not maximised: the whole scene fits the window on a display without a
-- window manager too.
l.maximAtStart = false
l.titleFont = font
l.titleColor = titleColour
l.borderWidth = 2
l.borderColor = 0x2A3A5C
l:setMinSize(970, 700)
l:setInfoServer((cfg.infoServerUrl or "") .. string.format("%d", l.tick), cfg.infoServerIdKey or "", "sid", "errno", "0", "")
l:setCustomMenuBarMargins(32, 150, 12, 6)
l:setCustomTitleBarIcon(skin.icon)
l:setCustomTitleBarBackground(skin.titleLeft, skin.titleMiddle, skin.titleRight)
l:setBackgroundLogo(skin.logo)
local function sys(add, order, img) add(l, order, img[1], img[2], img[3], "") end
sys(l.addCustomCloseButton, 1, skin.closeButton)
sys(l.addCustomMaxButton, 2, skin.maxButton)
sys(l.addCustomRestoreButton, 2, skin.restoreButton)
sys(l.addCustomMinButton, 3, skin.minButton)
sys(l.addCustomTrayButton, 4, skin.trayButton)
local tb = skin.menuText
l:addCustomURLMenu(false, 1, 0, "", "", "", "", "欢迎来到" .. l.title, 7, tb)
l:addCustomUserMenu(false, 2, skin.menuGame[1], skin.menuGame[2], skin.menuGame[3], "", "user_name", "logout_url", 7, tb)
l:addCustomDropDownMenu(false, 3, skin.menuServer[1], skin.menuServer[2], skin.menuServer[3], "current", "server_name", "server_url", "server_number")
local im, rf, home, boss = skin.menuIm, skin.menuRefresh, skin.menuHome, skin.menuBoss
l:addCustomIMMenu(true, 1, im[1], im[2], im[3], "VIP专线", "gsurl", "", 7, tb, skin.menuTextHover)
l:addCustomRefreshMenu(true, 2, rf[1], rf[2], rf[3], "刷新", 7, tb)
l:addCustomURLMenu(true, 3, 0, cfg.officialSiteUrl or "", home[1], home[2], home[3], "官网", 7, tb)
l:addCustomURLMenu(true, 4, 0, cfg.forumUrl or "", home[1], home[2], home[3], "论坛", 7, tb)
l:addCustomBossMenu(true, 5, boss[1], boss[2], boss[3], "老板键", 7, tb)

-- 4. Frame window 0: the first window, which carries the portal.
local x, y = centred(800, 600)
l:resize(x, y, 800, 600, 0)
l:setBackground(skin.frame0, 0)
l:addMinimizeButton(716, 10, 32, 28, skin.frame0Min[1], skin.frame0Min[2], skin.frame0Min[3], 0)
l:addCloseButton(752, 10, 32, 28, skin.frame0Close[1], skin.frame0Close[2], skin.frame0Close[3], 0)
-- Small icon buttons in the title band: clean the cache, then four pages
-- that open in the system browser.
local clean = l:addUserButton(520, 9, 28, 30, skin.menuClean[1], skin.menuClean[2], skin.menuClean[3], 1, 0)
if clean then
    clean.onClick = function() l:cleanCache() end
end
local pages = {
    { cfg.officialSiteUrl, skin.menuHome }, { cfg.forumUrl, skin.menuIm },
    { cfg.rechargeUrl, skin.menuGame }, { cfg.serviceUrl, skin.menuServer },
}
for i, page in ipairs(pages) do
    local img = page[2]
    local b = l:addUserButton(520 + i * 36, 9, 28, 30, img[1], img[2], img[3], 1, 0)
    if b then
        local url = page[1] or ""
        b.onClick = function() l:browse(url) end
    end
end

-- 5. Dialogs: server change, boss key, plug-in prompts, copying. Each has
-- its background and a close button in the top right corner.
local function dialog(index, w, h, centre)
    local dx, dy = 0, 0
    if centre then dx, dy = centred(w, h) end
    l:newFrameWin(index, l.title, dx, dy, w, h, 2)
    l:setBackground(skin.dialog[index], index)
    local c = skin.dialogClose
    l:addCloseButton(w - 34, 8, 26, 26, c[1], c[2], c[3], index)
end
local function messageButton(index, bx, by, img, message)
    local b = l:addUserButton(bx, by, 100, 34, img[1], img[2], img[3], 1, index)
    if b then b.onClick = function() l:sendMsg(message, index, 0) end end
end

dialog(1, 320, 220, false)
l:addLabel(0, 24, 56, 272, 24, "", font, textColour, 16, 0, 1)
l:addComboBox(0, 24, 92, 272, 200, font, 0, 16, 0, 1)
messageButton(1, 50, 164, skin.change, 1124)
messageButton(1, 170, 164, skin.logoff, 1125)

dialog(2, 340, 220, true)
l:addCheckBox(0, 28, 60, 18, 18, 2)
l:addLabel(1, 52, 58, 260, 22, "启用老板键", font, textColour, 16, 0, 2)
l:addHotkeyBox(0, 28, 96, 284, 26, font, 0, 16, 0, 2)
messageButton(2, 60, 164, skin.save, 1126)
l:addCloseButton(180, 164, 100, 34, skin.cancel[1], skin.cancel[2], skin.cancel[3], 2)

dialog(4, 420, 260, true)
l:addLabel(0, 36, 64, 348, 100, "运行游戏需要安装游戏插件，点击“安装”开始安装。", font, textColour, 16, 0, 4)
messageButton(4, 160, 198, skin.install, 1129)

dialog(5, 420, 260, true)
l:addLabel(0, 36, 64, 348, 100, "插件安装完成后，请重新启动微端。", font, textColour, 16, 0, 5)
l:addCloseButton(160, 198, 100, 34, skin.ok[1], skin.ok[2], skin.ok[3], 5)

dialog(6, 420, 180, true)
l:addLabel(0, 36, 56, 348, 24, "正在复制文件，请稍候…", font, textColour, 16, 0, 6)
l:addProgressBar(0, 30, 100, 360, 20, font, 0xFFFFFF, 13, 1, skin.progress[1], skin.progress[2], 6)

-- 6. The game pages.
local games = cfg.gameUrls or {}
l:setQuietURLs(games[1] or "", games[2] or "", games[3] or "", games[4] or "")

-- 7. The portal.
local frames = cfg.frameUrls or {}
local function setPortalURLs()
    l:setFrameURLs(frames[1] or "", frames[2] or "", frames[3] or "", frames[4] or "")
    l:setExitURL(cfg.exitUrl or "")
    l:setLogoffURL(cfg.logoffUrl or "")
end
if direct then
    l:startLoader("demogame.dll", "server_id=0", "server_name=no page", "foaparam=|demo|direct|", "welcome")
elseif string.len(cmd) > 3 then
    -- A URL on the command line is opened as the portal.
    local url = string.match(cmd, "^(%S+)")
    setPortalURLs()
    l:addWebWindow(16, 52, 768, 532, url, 2, false, 0)
else
    setPortalURLs()
    l:checkMC(cfg.mcUrl or "", cfg.mcMd5Url or "")
    local url = cfg.portalUrl or ""
    l:addWebWindow(16, 52, 768, 532, url, 2, false, 0)
end

-- 8. The plug-in and the main window's size for this screen.
l:setupPlugin(cfg.pluginUrl or "")
local sizes = {
    [800 * 600] = { 800, 500 }, [1024 * 768] = { 1000, 700 }, [1152 * 864] = { 1100, 760 },
    [1280 * 720] = { 1200, 680 }, [1280 * 768] = { 1200, 700 }, [1280 * 800] = { 1200, 740 },
    [1280 * 960] = { 1200, 800 }, [1280 * 1024] = { 1200, 850 }, [1360 * 768] = { 1250, 700 },
    [1366 * 768] = { 1250, 700 }, [1440 * 900] = { 1300, 820 }, [1600 * 900] = { 1350, 820 },
    [1600 * 1200] = { 1350, 850 }, [1680 * 1050] = { 1350, 850 }, [1920 * 1080] = { 1350, 850 },
}
local sw, sh = l.screenWidth, l.screenHeight
local size
if not sw or not sh or sw == 0 or sh == 0 then
    size = { 700, 550 }
else
    size = sizes[sw * sh] or { 1000, 700 }
end
l.width = size[1]
l.height = size[2]
