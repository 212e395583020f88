-- The default launcher script: builds the launcher's windows and tells it
-- where the portal, the game and the downloads are. Deployment values come
-- from config.lua (the global `config`).
local l = _launcher
local cfg = config or {}

-- Skin images embedded in the launcher (resource type WEXELRES).
local skin = {
    icon = "title_icon.png",
    titleLeft = "title_left.png", titleMiddle = "title_middle.png", titleRight = "title_right.png",
    logo = "logo.png",
    trayButton = { "btn_tray.png", "btn_tray_hover.png", "btn_tray_down.png" },
    minButton = { "btn_min.png", "btn_min_hover.png", "btn_min_down.png" },
    maxButton = { "btn_max.png", "btn_max_hover.png", "btn_max_down.png" },
    restoreButton = { "btn_restore.png", "btn_restore_hover.png", "btn_restore_down.png" },
    closeButton = { "btn_close.png", "btn_close_hover.png", "btn_close_down.png" },
    menuItem = { "menu_item.png", "menu_item_hover.png", "menu_item_down.png" },
    menuWide = { "menu_wide.png", "menu_wide_hover.png", "menu_wide_down.png" },
    frame0 = "frame0_bg.png",
    frameClose = { "frame_close.png", "frame_close_hover.png", "frame_close_down.png" },
    frameMin = { "frame_min.png", "frame_min_hover.png", "frame_min_down.png" },
    frameButton = { "frame_btn.png", "frame_btn_hover.png", "frame_btn_down.png" },
    dialog = { [1] = "dialog1_bg.png", [2] = "dialog2_bg.png", [4] = "dialog4_bg.png",
               [5] = "dialog5_bg.png", [6] = "dialog6_bg.png" },
    dialogButton = { "dialog_btn.png", "dialog_btn_hover.png", "dialog_btn_down.png" },
    progress = { "progress_bg.png", "progress_bar.png" },
}

local function centred(w, h)
    local sw, sh = l.screenWidth, l.screenHeight
    return math.floor((sw - w) / 2), math.floor((sh - h) / 2)
end

-- 1. Names.
l.title = cfg.title or "Wexel"
l.appName = cfg.appName or "Wexel"
l.useCurrentPath = false

-- 2. The command line.
local cmd = l.cmd or ""
if string.find(string.lower(cmd), "/noshortcut", 1, true) == nil then
    l:createShortcut(l.title)
else
    local s, e = string.find(string.lower(cmd), "/noshortcut", 1, true)
    cmd = string.sub(cmd, 1, s - 1) .. string.sub(cmd, e + 1)
    l.passArgs = "/noshortcut"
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
l.maximAtStart = true
l.borderWidth = 2
l.borderColor = 0x1B2A4A
l:setMinSize(970, 700)
l:setInfoServer((cfg.infoServerUrl or "") .. string.format("%d", l.tick), cfg.infoServerIdKey or "", "sid", "errno", "0", "")
l:setCustomMenuBarMargins(6, 120, 8, 4)
l:setCustomTitleBarIcon(skin.icon)
l:setCustomTitleBarBackground(skin.titleLeft, skin.titleMiddle, skin.titleRight)
l:setBackgroundLogo(skin.logo)
l:addCustomTrayButton(1, skin.trayButton[1], skin.trayButton[2], skin.trayButton[3], "")
l:addCustomMinButton(2, skin.minButton[1], skin.minButton[2], skin.minButton[3], "")
l:addCustomMaxButton(3, skin.maxButton[1], skin.maxButton[2], skin.maxButton[3], "")
l:addCustomRestoreButton(3, skin.restoreButton[1], skin.restoreButton[2], skin.restoreButton[3], "")
l:addCustomCloseButton(4, skin.closeButton[1], skin.closeButton[2], skin.closeButton[3], "")
local mi, mw = skin.menuItem, skin.menuWide
l:addCustomURLMenu(false, 1, 0, "", "", "", "", "欢迎来到" .. l.title, 0, "")
l:addCustomUserMenu(false, 2, mw[1], mw[2], mw[3], "", "user_name", "logout_url", 0, "")
l:addCustomDropDownMenu(false, 3, mw[1], mw[2], mw[3], "current", "server_name", "server_url", "server_number")
l:addCustomIMMenu(true, 1, mi[1], mi[2], mi[3], "VIP专线", "gsurl", "", 0, "", "")
l:addCustomRefreshMenu(true, 2, mi[1], mi[2], mi[3], "刷新", 0, "")
l:addCustomURLMenu(true, 3, 1004, cfg.officialSiteUrl or "", mi[1], mi[2], mi[3], "官网", 0, "")
l:addCustomURLMenu(true, 4, 1005, cfg.forumUrl or "", mi[1], mi[2], mi[3], "论坛", 0, "")
l:addCustomBossMenu(true, 5, mi[1], mi[2], mi[3], "老板键", 0, "")

-- 4. Frame window 0: the first window, which carries the portal.
local x, y = centred(1200, 780)
l:resize(x, y, 1200, 780, 0)
l:setBackground(skin.frame0, 0)
l:addCloseButton(1160, 10, 30, 30, skin.frameClose[1], skin.frameClose[2], skin.frameClose[3], 0)
l:addMinimizeButton(1124, 10, 30, 30, skin.frameMin[1], skin.frameMin[2], skin.frameMin[3], 0)
local fb = skin.frameButton
local clean = l:addUserButton(20, 730, 110, 32, fb[1], fb[2], fb[3], 1, 0)
if clean then
    clean.onClick = function() l:cleanCache() end
end
local pages = { cfg.officialSiteUrl, cfg.forumUrl, cfg.rechargeUrl, cfg.serviceUrl }
for i, url in ipairs(pages) do
    local b = l:addUserButton(140 + (i - 1) * 120, 730, 110, 32, fb[1], fb[2], fb[3], 1, 0)
    if b then
        b.onClick = function() l:browse(url or "") end
    end
end

-- 5. Dialogs: server change, boss key, plug-in prompts, copying.
local db = skin.dialogButton
l:newFrameWin(1, "", 0, 0, 320, 180, 0)
l:setBackground(skin.dialog[1], 1)
l:addComboBox(101, 20, 50, 280, 300, "Microsoft YaHei", 0x333333, 12, 0xFFFFFF, 1)
l:addLabel(102, 20, 20, 280, 24, "选择服务器", "Microsoft YaHei", 0xE8B978, 12, 0, 1)
local change = l:addUserButton(40, 120, 100, 32, db[1], db[2], db[3], 1, 1)
if change then change.onClick = function() l:sendMsg(1124, 0, 0) end end
local logoff = l:addUserButton(180, 120, 100, 32, db[1], db[2], db[3], 1, 1)
if logoff then logoff.onClick = function() l:sendMsg(1125, 0, 0) end end

x, y = centred(360, 220)
l:newFrameWin(2, "", x, y, 360, 220, 0)
l:setBackground(skin.dialog[2], 2)
l:addCheckBox(201, 30, 70, 20, 20, 2)
l:addHotkeyBox(202, 60, 110, 240, 26, "Microsoft YaHei", 0x333333, 12, 0xFFFFFF, 2)
local save = l:addUserButton(130, 165, 100, 32, db[1], db[2], db[3], 1, 2)
if save then save.onClick = function() l:sendMsg(1126, 0, 0) end end
l:addCloseButton(326, 8, 26, 26, skin.frameClose[1], skin.frameClose[2], skin.frameClose[3], 2)

x, y = centred(400, 240)
l:newFrameWin(4, "", x, y, 400, 240, 0)
l:setBackground(skin.dialog[4], 4)
local ok = l:addUserButton(150, 185, 100, 32, db[1], db[2], db[3], 1, 4)
if ok then ok.onClick = function() l:sendMsg(1129, 0, 0) end end
l:addCloseButton(366, 8, 26, 26, skin.frameClose[1], skin.frameClose[2], skin.frameClose[3], 4)

l:newFrameWin(5, "", x, y, 400, 240, 0)
l:setBackground(skin.dialog[5], 5)
l:addCloseButton(150, 185, 100, 32, db[1], db[2], db[3], 5)
l:addCloseButton(366, 8, 26, 26, skin.frameClose[1], skin.frameClose[2], skin.frameClose[3], 5)

x, y = centred(400, 160)
l:newFrameWin(6, "", x, y, 400, 160, 0)
l:setBackground(skin.dialog[6], 6)
l:addCloseButton(366, 8, 26, 26, skin.frameClose[1], skin.frameClose[2], skin.frameClose[3], 6)
l:addProgressBar(0, 30, 90, 340, 20, "Microsoft YaHei", 0xFFFFFF, 12, 0, skin.progress[1], skin.progress[2], 6)

-- 6. The loader and the game pages.
l:setLoader("wexel3d.lod", false)
local games = cfg.gameUrls or {}
l:setQuietURLs(games[1] or "", games[2] or "", games[3] or "", games[4] or "")

-- 7. The portal.
local frames = cfg.frameUrls or {}
local function setPortalURLs()
    l:setFrameURLs(frames[1] or "", frames[2] or "", frames[3] or "", frames[4] or "")
    l:setExitURL(cfg.exitUrl or "")
    l:setLogoffURL(cfg.logoffUrl or "")
end
if string.len(cmd) > 3 then
    -- A URL on the command line is opened as the portal.
    local url = string.match(cmd, "^(%S+)")
    setPortalURLs()
    l:addWebWindow(0, 0, 1200, 780, url, 2, false, 0)
else
    setPortalURLs()
    l:checkMC(cfg.mcUrl or "", cfg.mcMd5Url or "")
    local url = cfg.portalUrl or ""
    local exe = string.gsub(l.exeName or "", "%[%d%]", "")
    local channel = string.match(exe, "^[^%-_]+%-(.+)%.[eE][xX][eE]$")
    local code = string.match(exe, "^[^%-_]+_(.+)%.[eE][xX][eE]$")
    if channel then
        url = (cfg.downloadCentreUrl or url) .. channel
    elseif code then
        url = (cfg.entryUrl or url) .. "?eno=" .. string.sub(code, 1, 10) .. "&mac=" .. l:getMACAddress()
    end
    l:addWebWindow(0, 0, 1200, 780, url, 2, false, 0)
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
