-- Loaded first into every Lua state of the demo content: the error handler and the delivery of model changes.

function luaErrorFunc(message)
    return debug and debug.traceback(tostring(message), 2) or tostring(message)
end

-- Scripts register a function per listener id: modelListeners[userId] = function(userId) ... end
modelListeners = {}

function luaModelChange(userId)
    local listener = modelListeners[userId]
    if listener then
        listener(userId)
    end
end
