#pragma once
// Type descriptions. Each component and record type registers once: its name (the class name used in
// scene files), its base type, its fields and the operations that can be called by name. The scene
// loader, its error messages, named calls and the state dump all read these descriptions; nothing
// else repeats a field list.
//
// A component class declares `SKY_TYPE(ClassName)` in its body and defines its description in its
// .cpp with `SKY_DEFINE_COMPONENT(ClassName, BaseClass) { t.Field("name", &ClassName::name); ... }`.
// A plain record (a struct held in fields) uses `SKY_DEFINE_RECORD(StructName)` the same way, and
// an enumeration `SKY_DEFINE_ENUM(EnumType, {{"A", EnumType::A}, ...})`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/audio.h"
#include "platform/material.h"
#include "platform/math.h"
#include "platform/curve.h"
#include "platform/ref.h"

namespace sky {

class Component;
class Object;
struct TypeInfo;

struct Sprite;
using SpritePtr = std::shared_ptr<Sprite>;

/// What a field holds. Lists, records and references carry more detail in `ValueType`.
enum class ValueKind : uint8_t {
  Bool, Int, Float, Double, String,
  Vec2, Vec3, Vec4, Color,
  Enum,           // an enumeration, written by name
  Flags,          // a set of enumerators, written as a list of names
  ObjectRef,      // Ref<Object>, written as the object's path in its scene
  ComponentRef,   // Ref<T> of a component type, written as the path of the object that carries it
  Material,       // MaterialPtr, by asset name
  Texture,        // TexturePtr, by asset name
  RenderTexture,  // RenderTexturePtr, by asset name
  Sprite,         // SpritePtr, by asset name
  Curve,          // Curve, inline keys or an asset name
  SoundEvent, Switch, Parameter, Bank,
  List,           // std::vector<element>
  Record,         // a registered struct held by value
  SharedRecord,   // std::shared_ptr to a registered struct (shared between holders, never copied)
};

struct EnumDesc {
  std::string_view typeName;
  std::vector<std::pair<std::string, int64_t>> values;
  int64_t (*get)(const void* field) = nullptr;
  void (*set)(void* field, int64_t value) = nullptr;
  /// Name of a value, or empty when it has none.
  std::string_view NameOf(int64_t v) const {
    for (const auto& [n, x] : values)
      if (x == v) return n;
    return {};
  }
};

/// The type of a field's value.
struct ValueType {
  ValueKind kind = ValueKind::Int;
  std::string_view name;                         // for messages ("float", "list", record name...)
  const EnumDesc* (*enumDesc)() = nullptr;       // Enum, Flags
  const TypeInfo& (*target)() = nullptr;         // ComponentRef target, Record/SharedRecord type
  const ValueType* element = nullptr;            // List
  size_t (*listSize)(const void*) = nullptr;     // List
  void (*listResize)(void*, size_t) = nullptr;
  void* (*listAt)(void*, size_t) = nullptr;
  void* (*sharedGet)(void*) = nullptr;           // SharedRecord: the record, or null
  void (*sharedMake)(void*) = nullptr;           // SharedRecord: create a fresh record
};

struct FieldDesc {
  std::string name;
  const ValueType* type = nullptr;
  /// Address of the field inside `self`; `self` is a `Component*` for component types and a pointer
  /// to the record itself for record types.
  std::function<void*(void*)> access;
  bool isPrivate = false;
  void* Address(void* self) const { return access(self); }
};

/// Argument of an operation called by name (UI buttons and delayed calls pass one or none).
struct OpArg {
  enum class Kind : uint8_t { None, Int, Float, Bool, String } kind = Kind::None;
  int64_t i = 0;
  double f = 0;
  std::string s;
};

struct OpDesc {
  std::string name;
  OpArg::Kind arg = OpArg::Kind::None;
  std::function<void(Component* self, const OpArg& arg)> call;
};

struct TypeInfo {
  std::string name;
  const TypeInfo* base = nullptr;
  bool isComponent = false;
  std::vector<FieldDesc> fields;   // own fields, in declaration order (base fields are on `base`)
  std::vector<OpDesc> ops;
  Component* (*create)() = nullptr;            // components
  std::shared_ptr<void> (*createRecord)() = nullptr;

  /// True when this type is `other` or derives from it.
  bool IsA(const TypeInfo& other) const {
    for (const TypeInfo* t = this; t; t = t->base)
      if (t == &other) return true;
    return false;
  }
  /// Finds a field here or on a base type.
  const FieldDesc* FindField(std::string_view n) const {
    for (const TypeInfo* t = this; t; t = t->base)
      for (const auto& f : t->fields)
        if (f.name == n) return &f;
    return nullptr;
  }
  const OpDesc* FindOp(std::string_view n) const {
    for (const TypeInfo* t = this; t; t = t->base)
      for (const auto& o : t->ops)
        if (o.name == n) return &o;
    return nullptr;
  }
  /// Every field, base types' first, in declaration order.
  template <class F>
  void ForEachField(F&& f) const {
    if (base) base->ForEachField(f);
    for (const auto& fd : fields) f(fd);
  }
};

/// All registered types, by name.
class TypeRegistry {
public:
  static void Register(const TypeInfo& type);
  static const TypeInfo* Find(std::string_view name);
  static const std::vector<const TypeInfo*>& All();
};

// ---- value types ----------------------------------------------------------------------------

template <class T, class = void>
struct ValueTypeOf;  // specialised for every supported field type

namespace detail {
template <class T>
constexpr bool kAlwaysFalse = false;
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {};

template <class T>
const ValueType* Simple(ValueKind kind, std::string_view name) {
  static const ValueType v{kind, name};
  return &v;
}
}  // namespace detail

template <class T>
const ValueType* ValueTypeFor() {
  return ValueTypeOf<std::remove_cv_t<T>>::Get();
}

/// Enumerations declare their names with SKY_DEFINE_ENUM, which specialises this.
template <class E>
struct EnumTraits {
  static const EnumDesc* Desc() {
    static_assert(detail::kAlwaysFalse<E>, "register the enumeration with SKY_DEFINE_ENUM");
    return nullptr;
  }
};

/// A set of enumerators of E, stored as bits (1 << value).
template <class E>
struct FlagSet {
  uint32_t bits = 0;
  bool Has(E e) const { return (bits >> static_cast<uint32_t>(e)) & 1u; }
  void Set(E e) { bits |= 1u << static_cast<uint32_t>(e); }
  friend bool operator==(FlagSet, FlagSet) = default;
};

#define SKY_SIMPLE_VALUE(Type, Kind, Name)                                                          \
  template <>                                                                                       \
  struct ValueTypeOf<Type> {                                                                        \
    static const ValueType* Get() { return detail::Simple<Type>(ValueKind::Kind, Name); }           \
  };
SKY_SIMPLE_VALUE(bool, Bool, "bool")
SKY_SIMPLE_VALUE(int, Int, "int")
SKY_SIMPLE_VALUE(float, Float, "float")
SKY_SIMPLE_VALUE(double, Double, "double")
SKY_SIMPLE_VALUE(std::string, String, "string")
SKY_SIMPLE_VALUE(Vec2, Vec2, "vector2")
SKY_SIMPLE_VALUE(Vec3, Vec3, "vector3")
SKY_SIMPLE_VALUE(Vec4, Vec4, "vector4")
SKY_SIMPLE_VALUE(Color, Color, "colour")
SKY_SIMPLE_VALUE(MaterialPtr, Material, "material")
SKY_SIMPLE_VALUE(TexturePtr, Texture, "texture")
SKY_SIMPLE_VALUE(RenderTexturePtr, RenderTexture, "render texture")
SKY_SIMPLE_VALUE(SpritePtr, Sprite, "sprite")
SKY_SIMPLE_VALUE(Curve, Curve, "curve")
SKY_SIMPLE_VALUE(SoundEventRef, SoundEvent, "sound event")
SKY_SIMPLE_VALUE(SwitchRef, Switch, "switch")
SKY_SIMPLE_VALUE(ParameterRef, Parameter, "parameter")
SKY_SIMPLE_VALUE(BankRef, Bank, "bank")
SKY_SIMPLE_VALUE(Ref<Object>, ObjectRef, "object")
#undef SKY_SIMPLE_VALUE

template <class E>
struct ValueTypeOf<E, std::enable_if_t<std::is_enum_v<E>>> {
  static const ValueType* Get() {
    static const ValueType v{ValueKind::Enum, "enum", &EnumTraits<E>::Desc};
    return &v;
  }
};

template <class E>
struct ValueTypeOf<FlagSet<E>> {
  static const ValueType* Get() {
    static const ValueType v{ValueKind::Flags, "flags", &EnumTraits<E>::Desc};
    return &v;
  }
};

template <class T>
struct ValueTypeOf<Ref<T>, std::enable_if_t<!std::is_same_v<T, Object>>> {
  static const ValueType* Get() {
    static const ValueType v{ValueKind::ComponentRef, "component", nullptr, &T::StaticType};
    return &v;
  }
};

template <class T>
struct ValueTypeOf<std::vector<T>> {
  static const ValueType* Get() {
    static const ValueType v = [] {
      ValueType t{ValueKind::List, "list"};
      t.element = ValueTypeFor<T>();
      t.listSize = [](const void* p) { return static_cast<const std::vector<T>*>(p)->size(); };
      t.listResize = [](void* p, size_t n) { static_cast<std::vector<T>*>(p)->resize(n); };
      t.listAt = [](void* p, size_t i) -> void* { return &(*static_cast<std::vector<T>*>(p))[i]; };
      return t;
    }();
    return &v;
  }
};

template <class T>
struct ValueTypeOf<std::shared_ptr<T>,
                   std::enable_if_t<!std::is_base_of_v<Texture, T> && !std::is_same_v<T, Material> &&
                                    !std::is_same_v<T, Sprite>>> {
  static const ValueType* Get() {
    static const ValueType v = [] {
      ValueType t{ValueKind::SharedRecord, "record", nullptr, &T::StaticType};
      t.sharedGet = [](void* p) -> void* { return static_cast<std::shared_ptr<T>*>(p)->get(); };
      t.sharedMake = [](void* p) { *static_cast<std::shared_ptr<T>*>(p) = std::make_shared<T>(); };
      return t;
    }();
    return &v;
  }
};

/// Records: any class with a static `StaticType()` that is not a component or a vector.
template <class T>
struct ValueTypeOf<T, std::enable_if_t<std::is_class_v<T> && !std::is_base_of_v<Component, T> &&
                                       !detail::IsVector<T>::value && !detail::IsShared<T>::value &&
                                       !detail::IsRef<T>::value && requires { T::StaticType(); }>> {
  static const ValueType* Get() {
    static const ValueType v{ValueKind::Record, "record", nullptr, &T::StaticType};
    return &v;
  }
};

// ---- building a description -------------------------------------------------------------------

namespace detail {
template <class C>
C* SelfAs(void* self) {
  if constexpr (std::is_base_of_v<Component, C>)
    return static_cast<C*>(static_cast<Component*>(self));
  else
    return static_cast<C*>(self);
}
}  // namespace detail


template <class C>
class TypeBuilder {
public:
  explicit TypeBuilder(TypeInfo& info) : info_(info) {}

  /// A field, under the name it has in scene files and dumps.
  template <class M>
  TypeBuilder& Field(std::string name, M C::*member) {
    info_.fields.push_back({std::move(name), ValueTypeFor<M>(), Accessor(member), false});
    return *this;
  }
  /// A private field: dumped, and settable from scene files like any other.
  template <class M>
  TypeBuilder& Private(std::string name, M C::*member) {
    info_.fields.push_back({std::move(name), ValueTypeFor<M>(), Accessor(member), true});
    return *this;
  }

  /// An operation callable by name: `void()` or one int, float, bool or string argument.
  TypeBuilder& Op(std::string name, void (C::*fn)()) {
    return AddOp(std::move(name), OpArg::Kind::None, fn);
  }
  TypeBuilder& Op(std::string name, void (C::*fn)(int)) { return AddOp(std::move(name), OpArg::Kind::Int, fn); }
  TypeBuilder& Op(std::string name, void (C::*fn)(float)) {
    return AddOp(std::move(name), OpArg::Kind::Float, fn);
  }
  TypeBuilder& Op(std::string name, void (C::*fn)(bool)) { return AddOp(std::move(name), OpArg::Kind::Bool, fn); }
  TypeBuilder& Op(std::string name, void (C::*fn)(const std::string&)) {
    return AddOp(std::move(name), OpArg::Kind::String, fn);
  }

private:
  template <class M>
  static std::function<void*(void*)> Accessor(M C::*member) {
    return [member](void* self) -> void* { return &(detail::SelfAs<C>(self)->*member); };
  }

  template <class Fn>
  TypeBuilder& AddOp(std::string name, OpArg::Kind kind, Fn fn) {
    OpDesc op{std::move(name), kind, {}};
    op.call = [fn, kind](Component* self, const OpArg& a) {
      C* c = static_cast<C*>(self);
      if constexpr (std::is_same_v<Fn, void (C::*)()>) {
        (c->*fn)();
      } else if constexpr (std::is_same_v<Fn, void (C::*)(int)>) {
        (c->*fn)(static_cast<int>(a.kind == OpArg::Kind::Float ? static_cast<int64_t>(a.f) : a.i));
      } else if constexpr (std::is_same_v<Fn, void (C::*)(float)>) {
        (c->*fn)(static_cast<float>(a.kind == OpArg::Kind::Int ? static_cast<double>(a.i) : a.f));
      } else if constexpr (std::is_same_v<Fn, void (C::*)(bool)>) {
        (c->*fn)(a.i != 0);
      } else {
        (c->*fn)(a.s);
      }
      (void)kind;
    };
    info_.ops.push_back(std::move(op));
    return *this;
  }

  TypeInfo& info_;
};

// ---- registration macros ---------------------------------------------------------------------

namespace detail {
struct TypeRegistrar {
  explicit TypeRegistrar(const TypeInfo& t) { TypeRegistry::Register(t); }
};
template <class C>
Component* CreateComponent() {
  if constexpr (std::is_abstract_v<C>)
    return nullptr;
  else
    return new C();
}
}  // namespace detail

/// In a component or record class body: declares its description.
#define SKY_TYPE(Class)                                                                             \
public:                                                                                             \
  static const ::sky::TypeInfo& StaticType();                                                       \
  static void DescribeType(::sky::TypeBuilder<Class>& t);                                           \
                                                                                                    \
private:

/// Components additionally report their dynamic type.
#define SKY_COMPONENT(Class)                                                                        \
  SKY_TYPE(Class)                                                                                   \
public:                                                                                             \
  const ::sky::TypeInfo& Type() const override { return StaticType(); }                            \
                                                                                                    \
private:

/// In the .cpp of a component: defines its description; the braces that follow fill `t`.
#define SKY_DEFINE_COMPONENT(Class, Base)                                                           \
  const ::sky::TypeInfo& Class::StaticType() {                                                      \
    static const ::sky::TypeInfo info = [] {                                                        \
      ::sky::TypeInfo i;                                                                            \
      i.name = #Class;                                                                              \
      i.base = &Base::StaticType();                                                                 \
      i.isComponent = true;                                                                         \
      i.create = &::sky::detail::CreateComponent<Class>;                                            \
      ::sky::TypeBuilder<Class> b(i);                                                               \
      Class::DescribeType(b);                                                                       \
      return i;                                                                                     \
    }();                                                                                            \
    return info;                                                                                    \
  }                                                                                                 \
  static const ::sky::detail::TypeRegistrar skyRegistrar_##Class{Class::StaticType()};             \
  void Class::DescribeType([[maybe_unused]] ::sky::TypeBuilder<Class>& t)

/// In the .cpp of a record (a plain struct held by value or shared in fields).
#define SKY_DEFINE_RECORD(Class)                                                                    \
  const ::sky::TypeInfo& Class::StaticType() {                                                      \
    static const ::sky::TypeInfo info = [] {                                                        \
      ::sky::TypeInfo i;                                                                            \
      i.name = #Class;                                                                              \
      i.createRecord = [] { return std::static_pointer_cast<void>(std::make_shared<Class>()); };    \
      ::sky::TypeBuilder<Class> b(i);                                                               \
      Class::DescribeType(b);                                                                       \
      return i;                                                                                     \
    }();                                                                                            \
    return info;                                                                                    \
  }                                                                                                 \
  static const ::sky::detail::TypeRegistrar skyRegistrar_##Class{Class::StaticType()};             \
  void Class::DescribeType([[maybe_unused]] ::sky::TypeBuilder<Class>& t)

/// In a header, at namespace scope sky (or with the full name): names the values of an enumeration.
#define SKY_DEFINE_ENUM(Enum, ...)                                                                  \
  template <>                                                                                       \
  struct sky::EnumTraits<Enum> {                                                                    \
    static const ::sky::EnumDesc* Desc() {                                                          \
      static const ::sky::EnumDesc d{#Enum, std::vector<std::pair<std::string, int64_t>>(__VA_ARGS__), \
                                     [](const void* p) -> int64_t {                                 \
                                       return static_cast<int64_t>(*static_cast<const Enum*>(p));   \
                                     },                                                             \
                                     [](void* p, int64_t v) { *static_cast<Enum*>(p) = static_cast<Enum>(v); }}; \
      return &d;                                                                                    \
    }                                                                                               \
  };

}  // namespace sky
