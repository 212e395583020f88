-- A deployer's own launcher script, embedded by mctool brand in the tests:
-- its title and its frame background come from the branded resources.
local l = _launcher
l.title = "Branded Launcher 7"
l:resize(100, 80, 400, 300, 0)
l:setBackground("brand_bg.png", 0)
-- The page covers only the lower part of the frame; the background shows above it.
l:addWebWindow(0, 150, 400, 150, "about:blank", 2, false, 0)
-- The picture the main window shows while its first page loads.
l:setBackgroundLogo("brand_bg.png")
