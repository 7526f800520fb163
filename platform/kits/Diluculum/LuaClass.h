#pragma once
// Lua classes of native objects. A registered class is a Lua table of its methods plus the entries
// "classname", "new", "delete", "__gc" and "__index" (a copy of the table before "__index" was added); the
// global __Diluculum__Class_Metatables maps each class name to the copy that serves as the metatable of its
// objects. An object is a full userdata whose block holds the object pointer, the flag telling whether Lua
// owns (and so deletes) the object, and the class's identity, which method calls check.
//
// A class is defined once, at global scope of one .cpp file, from a list macro of its methods in table order:
//     #define FOO_METHODS(M, C) M(C, trace) M(C, getName) M(C, create, setOrCreate)
//     DILUCULUM_CLASS(cFoo, FOO_METHODS)
// An entry names the method as Lua sees it, then, when the C++ method is named otherwise, the C++ name.
// Every method has the form  Diluculum::LuaValueList cFoo::trace(const Diluculum::LuaValueList& params)
// and cFoo must be default-constructible ("new") with a virtual or own destructor ("delete", "__gc").
// This defines the wrappers Diluculum__cFoo__trace__Method_Wrapper_Function (one per method, by its Lua name),
// Diluculum__cFoo__Constructor_Wrapper_Function, Diluculum__cFoo__Destructor_Wrapper_Function and
//     void Diluculum_Register_Class__cFoo(lua_State* L, const std::string& globalName);
//     void Diluculum_Push_Object__cFoo(lua_State* L, cFoo* object, bool luaOwns);
// which other files declare with DILUCULUM_DECLARE_CLASS(cFoo). Register raises no Lua error (failures
// throw LuaError); Push leaves the new userdata on the stack.

#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "platform/kits/Diluculum/NativeFunction.h"

#include <string>

namespace Diluculum {

inline constexpr const char* kClassMetatablesName = "__Diluculum__Class_Metatables";

namespace Impl {

struct ClassInfo
{
    const char* name;
};

struct ObjectBlock
{
    void* object;
    bool luaOwns;
    const ClassInfo* info;
};

// The block of the object at index; throws LuaTypeError when the value is not an object of the class.
ObjectBlock& ToObjectBlock(lua_State* L, int index, const ClassInfo& info);
// A new userdata for object, with the class's metatable taken from __Diluculum__Class_Metatables.
ObjectBlock& PushObject(lua_State* L, void* object, bool luaOwns, const ClassInfo& info);
void RegisterClass(lua_State* L, const ClassInfo& info, const luaL_Reg* methods, lua_CFunction constructor,
                   lua_CFunction destructor, const std::string& globalName);
// Ends a C function called from Lua: replaces its stack by the results and returns their number.
int PushResults(lua_State* L, const LuaValueList& results);

// Converts the arguments, calls the method and pushes its results; no Lua allocation can fail outside a
// protected call while the argument and result lists are alive.
template <class T, LuaValueList (T::*Method)(const LuaValueList&), const ClassInfo* Info> int MethodBody(lua_State* L)
{
    const int count = lua_gettop(L);
    ObjectBlock& block = ToObjectBlock(L, 1, *Info);
    if (!block.object)
        throw LuaError(std::string("The ") + Info->name + " object was deleted.");
    LuaValueList params;
    params.reserve(static_cast<size_t>(count > 1 ? count - 1 : 0));
    for (int i = 2; i <= count; ++i)
        params.push_back(ToLuaValue(L, i));
    T* object = static_cast<T*>(block.object);
    // The object's userdata stays on the stack, so a collection during the call cannot delete the object.
    lua_settop(L, 1);
    return PushResults(L, (object->*Method)(params));
}

template <class T, const ClassInfo* Info> int ConstructorBody(lua_State* L)
{
    ObjectBlock& block = PushObject(L, nullptr, false, *Info);
    block.object = new T();
    block.luaOwns = true;
    return 1;
}

template <class T, const ClassInfo* Info> int DestructorBody(lua_State* L)
{
    ObjectBlock& block = ToObjectBlock(L, lua_gettop(L), *Info);
    if (block.luaOwns) {
        T* object = static_cast<T*>(block.object);
        block.luaOwns = false;
        block.object = nullptr;
        delete object;
    }
    return 0;
}

} // namespace Impl
} // namespace Diluculum

#define DILUCULUM_DECLARE_CLASS(Class)                                                                                 \
    void Diluculum_Register_Class__##Class(lua_State* L, const std::string& globalName);                               \
    void Diluculum_Push_Object__##Class(lua_State* L, Class* object, bool luaOwns);

// The C++ method of a list entry (Method) or (Method, NativeName): NativeName when given.
#define DILUCULUM_NATIVE_METHOD(Method, ...) DILUCULUM_IMPL_FIRST(__VA_ARGS__ __VA_OPT__(, ) Method)
#define DILUCULUM_IMPL_FIRST(First, ...) First

#define DILUCULUM_METHOD_WRAPPER(Class, Method, ...)                                                                   \
    int Diluculum__##Class##__##Method##__Method_Wrapper_Function(lua_State* L)                                        \
    {                                                                                                                  \
        return ::Diluculum::NativeFunction<&::Diluculum::Impl::MethodBody<                                             \
            Class, &Class::DILUCULUM_NATIVE_METHOD(Method, __VA_ARGS__), &Diluculum__##Class##__Info>>(L);             \
    }

#define DILUCULUM_METHOD_ENTRY(Class, Method, ...)                                                                     \
    {#Method, &Diluculum__##Class##__##Method##__Method_Wrapper_Function},

#define DILUCULUM_CLASS(Class, METHODS)                                                                                \
    DILUCULUM_DECLARE_CLASS(Class)                                                                                     \
    constexpr ::Diluculum::Impl::ClassInfo Diluculum__##Class##__Info{#Class};                                         \
    METHODS(DILUCULUM_METHOD_WRAPPER, Class)                                                                           \
    int Diluculum__##Class##__Constructor_Wrapper_Function(lua_State* L)                                               \
    {                                                                                                                  \
        return ::Diluculum::NativeFunction<&::Diluculum::Impl::ConstructorBody<Class, &Diluculum__##Class##__Info>>(   \
            L);                                                                                                        \
    }                                                                                                                  \
    int Diluculum__##Class##__Destructor_Wrapper_Function(lua_State* L)                                                \
    {                                                                                                                  \
        return ::Diluculum::NativeFunction<&::Diluculum::Impl::DestructorBody<Class, &Diluculum__##Class##__Info>>(L); \
    }                                                                                                                  \
    void Diluculum_Register_Class__##Class(lua_State* L, const std::string& globalName)                                \
    {                                                                                                                  \
        static const luaL_Reg methods[] = {METHODS(DILUCULUM_METHOD_ENTRY, Class){nullptr, nullptr}};                  \
        ::Diluculum::Impl::RegisterClass(L, Diluculum__##Class##__Info, methods,                                       \
                                         &Diluculum__##Class##__Constructor_Wrapper_Function,                          \
                                         &Diluculum__##Class##__Destructor_Wrapper_Function, globalName);              \
    }                                                                                                                  \
    void Diluculum_Push_Object__##Class(lua_State* L, Class* object, bool luaOwns)                                     \
    {                                                                                                                  \
        ::Diluculum::Impl::PushObject(L, object, luaOwns, Diluculum__##Class##__Info);                                 \
    }
