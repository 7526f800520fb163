-- The first screen of the demo content: shapes in known colours, a line of text in the default font and a small
-- picture, drawn as the window's drawing records.

logo = cpp:proc("loadBitmap", "app", "logo.png", true)

local background = 0x203040

function draw()
    local records = {
        1002, 0, 0, 640, 480, background, 1, 0, 0,       -- background
        1002, 40, 40, 160, 100, 0xE04030, 1, 0, 0,       -- filled rectangle
        1002, 240, 40, 160, 100, 0x30C050, 1, 0, 0,      -- filled rectangle
        1003, 440, 40, 160, 100, 4, 0xF0F0F0, 1, 0,      -- outline, 4 pixels wide
        1028, 40, 180, 200, 120, 24, 0, 0x3070E0, 1,     -- filled rounded rectangle
        1006, 420, 240, 60, 60, 0xF0C020, 1, -1, 0,      -- filled circle
        1000, 288, 200, 64, 64, logo, 0, 1, 0x808080,    -- the picture, centred, colours unchanged
        1001, 40, 400, 560, 40, -1, 0xFFFFFF, 1, 0, 1, 11, -- text, centred
    }
    GUIPrimitivesN = #records
    GUIPrimitives = records
    GUIStringPrimitivesN = 1
    GUIStringPrimitives = { "QIM Tandrel" }
end
