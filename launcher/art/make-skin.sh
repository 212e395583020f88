#!/bin/bash
# Draws the default skin with ImageMagick into skin/: frame window 0, the
# main window's title bar, icon, logo and menu-bar items, and dialogs 1 to 6.
# One palette for all of it: deep navy panels, gold accents (the menu text
# colours 0xC6AA66 / 0xE8B978) and warm off-white text.
set -euo pipefail
cd "$(dirname "$0")"
out=skin
mkdir -p "$out"
FONT=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
NAVY_TOP='#26385f'
NAVY_BOTTOM='#151f38'
EDGE='#3d5a8c'
GOLD='#e8b978'
GOLD_DARK='#c6aa66'
TEXT='#e8e2d0'

# A vertical gradient panel with an optional rounded outline.
panel() { # file w h radius title
    local f=$1 w=$2 h=$3 r=$4 title=${5:-}
    convert -size "${w}x${h}" gradient:"$NAVY_TOP"-"$NAVY_BOTTOM" \
        \( -size "${w}x${h}" xc:none -fill white -draw "roundrectangle 0,0 $((w-1)),$((h-1)) $r,$r" \) \
        -alpha off -compose CopyOpacity -composite \
        -fill none -stroke "$EDGE" -strokewidth 1 -draw "roundrectangle 0,0 $((w-1)),$((h-1)) $r,$r" \
        -stroke "$GOLD_DARK" -strokewidth 1 -draw "line 12,40 $((w-13)),40" \
        "$f"
    if [ -n "$title" ]; then
        convert "$f" -font "$FONT" -pointsize 16 -fill "$GOLD" -stroke none \
            -annotate +18+27 "$title" "$f"
    fi
}

# The app mark (a gold play triangle in a ring) at a given size.
mark() { # file size
    local f=$1 s=$2
    convert -size 256x256 xc:none \
        -fill '#1b2a4a' -draw 'roundrectangle 8,8 247,247 48,48' \
        -fill none -stroke "$EDGE" -strokewidth 10 -draw 'roundrectangle 20,20 235,235 40,40' \
        -stroke none -fill "$GOLD" -draw 'polygon 98,70 98,186 192,128' \
        -fill none -stroke "$GOLD_DARK" -strokewidth 8 -draw 'circle 128,128 128,44' \
        -resize "${s}x${s}" "$f"
}

# Three states of a glyph button: normal, hover (lit backing), down (darker).
states() { # base w h glyph-draw-args colour hover-backing radius
    local base=$1 w=$2 h=$3 draw=$4 colour=$5 back=$6 r=${7:-4}
    convert -size "${w}x${h}" xc:none -fill none -stroke "$colour" -strokewidth 2 -draw "$draw" "$base.png"
    convert -size "${w}x${h}" xc:none -fill "$back" -stroke none -draw "roundrectangle 0,0 $((w-1)),$((h-1)) $r,$r" \
        -fill none -stroke white -strokewidth 2 -draw "$draw" "${base}_hover.png"
    convert -size "${w}x${h}" xc:none -fill '#0d1426c0' -stroke none -draw "roundrectangle 0,0 $((w-1)),$((h-1)) $r,$r" \
        -fill none -stroke "$colour" -strokewidth 2 -draw "translate 1,1 $draw" "${base}_down.png"
}

# Three states of a text button: gold (primary) or outlined (secondary).
textbutton() { # base label primary
    local base=$1 label=$2 primary=$3 w=100 h=34
    if [ "$primary" = 1 ]; then
        convert -size ${w}x${h} gradient:'#f1cc8e'-'#c99a55' \
            \( -size ${w}x${h} xc:none -fill white -draw "roundrectangle 0,0 $((w-1)),$((h-1)) 6,6" \) \
            -alpha off -compose CopyOpacity -composite \
            -font "$FONT" -pointsize 15 -fill '#1b2a4a' -gravity center -annotate +0+0 "$label" "$base.png"
        convert "$base.png" -modulate 112 "${base}_hover.png"
        convert "$base.png" -modulate 85 "${base}_down.png"
    else
        convert -size ${w}x${h} xc:none -fill '#1e2d50' -stroke "$GOLD_DARK" -strokewidth 1 \
            -draw "roundrectangle 0,0 $((w-1)),$((h-1)) 6,6" \
            -font "$FONT" -pointsize 15 -stroke none -fill "$TEXT" -gravity center -annotate +0+0 "$label" "$base.png"
        convert -size ${w}x${h} xc:none -fill '#2c4170' -stroke "$GOLD" -strokewidth 1 \
            -draw "roundrectangle 0,0 $((w-1)),$((h-1)) 6,6" \
            -font "$FONT" -pointsize 15 -stroke none -fill "$GOLD" -gravity center -annotate +0+0 "$label" "${base}_hover.png"
        convert -size ${w}x${h} xc:none -fill '#131c33' -stroke "$GOLD_DARK" -strokewidth 1 \
            -draw "roundrectangle 0,0 $((w-1)),$((h-1)) 6,6" \
            -font "$FONT" -pointsize 15 -stroke none -fill "$TEXT" -gravity center -annotate +1+1 "$label" "${base}_down.png"
    fi
}

# ---- frame window 0: 800 x 600, layered, page area 16,52 768x532 ----------
panel "$out/frame0_bg.png" 800 600 14
mark /tmp/mc-mark-28.png 30
convert "$out/frame0_bg.png" \
    -fill none -stroke "$GOLD_DARK" -strokewidth 1 -draw "line 16,46 784,46" \
    -fill '#f4f1ea' -stroke "$EDGE" -draw "roundrectangle 16,52 783,583 6,6" \
    /tmp/mc-mark-28.png -geometry +16+9 -composite \
    -font "$FONT" -stroke none -pointsize 19 -fill "$GOLD" -annotate +56+32 'Wexel 微端' \
    -pointsize 13 -fill '#8fa3c8' -annotate +160+31 '畅玩 3D 网页游戏' \
    -pointsize 18 -fill '#9aa4b8' -gravity center -annotate +0+20 '正在连接游戏大厅…' \
    "$out/frame0_bg.png"
states "$out/frame0_min" 32 28 'line 10,15 22,15' "$TEXT" '#ffffff30'
states "$out/frame0_close" 32 28 'line 11,8 21,20 line 21,8 11,20' "$TEXT" '#c0392bd0'

# ---- main window title bar: 64 px high -------------------------------------
convert -size 240x64 gradient:"$NAVY_TOP"-"$NAVY_BOTTOM" \
    -fill none -stroke "$GOLD_DARK" -draw 'line 0,63 239,63' \
    -stroke '#ffffff18' -draw 'line 0,30 239,30' "$out/title_left.png"
convert -size 16x64 gradient:"$NAVY_TOP"-"$NAVY_BOTTOM" \
    -fill none -stroke "$GOLD_DARK" -draw 'line 0,63 15,63' \
    -stroke '#ffffff18' -draw 'line 0,30 15,30' "$out/title_mid.png"
convert -size 240x64 gradient:"$NAVY_TOP"-"$NAVY_BOTTOM" \
    -fill none -stroke "$GOLD_DARK" -draw 'line 0,63 239,63' \
    -stroke '#ffffff18' -draw 'line 0,30 239,30' \
    -stroke none -fill '#e8b97822' -draw 'polygon 150,0 239,0 239,64 200,64' "$out/title_right.png"
mark "$out/title_icon.png" 22
mark "$out/logo.png" 160

# Menu-bar items: 28 x 30 glyphs beside text on a 16 x 30 backing.
convert -size 16x30 xc:none "$out/menu_text_bg.png"
convert -size 16x30 xc:'#e8b97826' "$out/menu_text_bg_hover.png"
states "$out/menu_home" 28 30 'polyline 7,15 14,8 21,15 line 9,14 9,22 line 19,14 19,22 line 9,22 19,22' "$GOLD_DARK" '#e8b97826' 0
states "$out/menu_game" 28 30 'polygon 10,8 10,22 21,15' "$GOLD_DARK" '#e8b97826' 0
states "$out/menu_refresh" 28 30 'arc 7,8 21,22 -30,250 polyline 21,6 21,11 16,11' "$GOLD_DARK" '#e8b97826' 0
states "$out/menu_clean" 28 30 'line 10,9 18,9 line 9,11 19,11 polyline 10,11 11,22 17,22 18,11' "$GOLD_DARK" '#e8b97826' 0
states "$out/menu_boss" 28 30 'circle 11,15 11,10 line 16,15 23,15 line 21,15 21,19' "$GOLD_DARK" '#e8b97826' 0
states "$out/menu_im" 28 30 'roundrectangle 6,8 22,19 3,3 polyline 10,19 9,23 14,19' "$GOLD_DARK" '#e8b97826' 0
states "$out/menu_server" 28 30 'rectangle 7,8 21,13 rectangle 7,16 21,21 line 10,10 12,10 line 10,18 12,18' "$GOLD_DARK" '#e8b97826' 0

# Window buttons: 34 x 28 at the top right.
states "$out/sys_min" 34 28 'line 12,15 22,15' "$TEXT" '#ffffff30' 0
states "$out/sys_max" 34 28 'rectangle 12,8 22,18' "$TEXT" '#ffffff30' 0
states "$out/sys_restore" 34 28 'rectangle 11,11 19,19 polyline 14,11 14,8 22,8 22,16 19,16' "$TEXT" '#ffffff30' 0
states "$out/sys_close" 34 28 'line 12,8 22,18 line 22,8 12,18' "$TEXT" '#c0392bd0' 0
states "$out/sys_tray" 34 28 'line 12,18 22,18 polyline 17,8 17,15 line 14,12 17,15 line 20,12 17,15' "$TEXT" '#ffffff30' 0

# ---- dialogs 1 to 6 ----------------------------------------------------------
panel "$out/dlg1_bg.png" 320 220 8 '切换服务器'
panel "$out/dlg2_bg.png" 340 220 8 '老板键设置'
convert "$out/dlg2_bg.png" -font "$FONT" -pointsize 12 -fill '#8fa3c8' -annotate +28+146 '请至少使用 Ctrl、Alt 或 Shift 中的一个键' "$out/dlg2_bg.png"
panel "$out/dlg3_bg.png" 360 200 8 '提示'
panel "$out/dlg4_bg.png" 420 260 8 '安装游戏插件'
panel "$out/dlg5_bg.png" 420 260 8 '安装完成'
panel "$out/dlg6_bg.png" 420 180 8 '正在复制'
states "$out/dlg_close" 26 26 'line 8,8 18,18 line 18,8 8,18' "$TEXT" '#c0392bd0' 4
textbutton "$out/btn_ok" '确定' 1
textbutton "$out/btn_save" '保存' 1
textbutton "$out/btn_change" '切换' 1
textbutton "$out/btn_install" '安装' 1
textbutton "$out/btn_cancel" '取消' 0
textbutton "$out/btn_logoff" '注销' 0
convert -size 360x20 gradient:'#f1cc8e'-'#b8863f' "$out/progress_full.png"
convert -size 360x20 xc:'#0f1730' -fill none -stroke "$EDGE" -draw 'rectangle 0,0 359,19' "$out/progress_empty.png"

# Strip dates so the images only change when the drawing does.
for f in "$out"/*.png; do
    # 8-bit RGBA throughout: the launcher decodes that form itself.
    convert "$f" -strip -define png:exclude-chunks=date,time PNG32:"$f"
done
