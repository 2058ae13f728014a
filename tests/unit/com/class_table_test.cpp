/*
 * Exercises class registration through CoCreateInstance, which finds the factory registered for a
 * CLSID and returns its result. The fixture registers a working and a failing class before each
 * test and unregisters both afterwards, so a test may change the registrations. The working
 * factory hands out a small reference-counted object that deletes itself on its last Release.
 */
#include "platform/com/class_table.h"

#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"

namespace {

constexpr CLSID kFakeClass{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr CLSID kMissingClass{0x99999999, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr CLSID kFailingClass{0x77777777, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

class CFakeObject final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IUnknown*>(this);
    // This reference belongs to the caller who receives the pointer.
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refCount; }
  ULONG Release() override {
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
  }

 private:
  // Private, so outside code can neither delete the object nor place it on the stack; Release ends
  // its life.
  ~CFakeObject() = default;
  // Starts at zero, so the first holder must call AddRef; one that merely adopted the pointer
  // would later release a reference it never took.
  ULONG m_refCount = 0;
};

HRESULT CreateFake(REFIID iid, void** out) {
  // The local pointer keeps the object alive during QueryInterface. On success the caller's
  // reference outlives it; on E_NOINTERFACE the local release is the last one and deletes the
  // object.
  CComPtr<CFakeObject> object(new CFakeObject);
  return object->QueryInterface(iid, out);
}

struct CreateCase {
  const char* name;
  CLSID clsid;
  bool withOuter;
  IID iid;
  HRESULT expected;
};

// WrongInterface passes a class id as the IID: any GUID other than IID_IUnknown will do, and the
// class is registered, so the refusal comes from QueryInterface and not from the lookup.
const CreateCase kCreateCases[] = {
    {"Registered", kFakeClass, false, IID_IUnknown, S_OK},
    {"NotRegistered", kMissingClass, false, IID_IUnknown, REGDB_E_CLASSNOTREG},
    {"WrongInterface", kFakeClass, false, kFakeClass, E_NOINTERFACE},
    {"Aggregation", kFakeClass, true, IID_IUnknown, CLASS_E_NOAGGREGATION},
    {"FactoryFails", kFailingClass, false, IID_IUnknown, CO_E_SERVER_EXEC_FAILURE},
};

class ClassTableTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterComClass(kFakeClass, CreateFake);
    RegisterComClass(kFailingClass, [](REFIID, void**) { return CO_E_SERVER_EXEC_FAILURE; });
  }
  void TearDown() override {
    UnregisterComClass(kFakeClass);
    UnregisterComClass(kFailingClass);
  }
};

TEST_F(ClassTableTest, CreatesOrRefuses) {
  for (const CreateCase& c : kCreateCases) {
    SCOPED_TRACE(c.name);
    CFakeObject* outerObject = nullptr;
    CComPtr<IUnknown> outer;
    if (c.withOuter) {
      outerObject = new CFakeObject;
      outer = CComPtr<IUnknown>(outerObject);
    }
    CComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(c.clsid, outer.Get(), CLSCTX_ALL, c.iid, object.ReceiveVoid()), c.expected);
    // The pointer must be filled exactly when the call succeeds, so failing rows also prove that
    // it stays null.
    EXPECT_EQ(static_cast<bool>(object), SUCCEEDED(c.expected));
  }
}

TEST_F(ClassTableTest, NullOutIsRefused) {
  EXPECT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ClassTableTest, UnregisteredAndReplacedClasses) {
  CComPtr<IUnknown> object;
  UnregisterComClass(kFakeClass);
  EXPECT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_ALL, IID_IUnknown, object.ReceiveVoid()),
            REGDB_E_CLASSNOTREG);

  // The second registration of the same CLSID must replace this one; if the first stayed in force,
  // the call below would return E_OUTOFMEMORY.
  RegisterComClass(kFakeClass, [](REFIID, void**) { return E_OUTOFMEMORY; });
  RegisterComClass(kFakeClass, CreateFake);
  EXPECT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_ALL, IID_IUnknown, object.ReceiveVoid()), S_OK);
  EXPECT_TRUE(object);
}

}  // namespace
