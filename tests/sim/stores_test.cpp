/*
 * Exercises the machine's registry store, service store and transfer log through a Machine opened
 * in a fresh temporary folder per test. Key, value and service names match regardless of case,
 * while a stored name keeps its first spelling. A registry value read as the wrong type reads as
 * absent, and AddToDword clamps instead of wrapping. The log tests also show that a config change
 * saved by one handle governs a machine opened afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/machine.h"
#include "sim_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const char kServiceKey[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\SERVICES\\ZyvUapx";

class StoresTest : public ::testing::Test {
protected:
    // The folder is new, so the tests start with no key under kServiceKey and no services.
    void SetUp() override { machine_ = sim::Machine::Open(temp_.Path()); }
    sim::Registry& Reg() { return machine_->RegistryStore(); }
    sim::Services& Svc() { return machine_->ServiceStore(); }

    simtest::TempFolder temp_;
    std::unique_ptr<sim::Machine> machine_;
};

TEST_F(StoresTest, RegistryValuesKeepTheirType) {
    EXPECT_FALSE(Reg().KeyExists(kServiceKey));
    EXPECT_FALSE(Reg().Dword(kServiceKey, "RefCount"));

    Reg().SetDword(kServiceKey, "RefCount", 0xFFFFFFFF);
    Reg().SetString(kServiceKey, "ImagePath", "\\SystemRoot\\System32\\drivers\\ZyvUapx.sys");
    // Value names are matched regardless of case: "refcount" and "IMAGEPATH" find the values set
    // as RefCount and ImagePath.
    EXPECT_EQ(Reg().Dword(kServiceKey, "refcount"), 0xFFFFFFFFu);
    EXPECT_EQ(Reg().String(kServiceKey, "IMAGEPATH"),
              "\\SystemRoot\\System32\\drivers\\ZyvUapx.sys");
    // The wrong type reads as missing, so a REG_SZ "RefCount" never passes for a count.
    EXPECT_FALSE(Reg().String(kServiceKey, "RefCount"));
    EXPECT_FALSE(Reg().Dword(kServiceKey, "ImagePath"));
    EXPECT_EQ(Reg().Value(kServiceKey, "ImagePath")->type, sim::RegistryType::string);

    // Overwriting keeps the name's first spelling; a value may change its type.
    Reg().SetString(kServiceKey, "REFCOUNT", "two");
    // Setting REFCOUNT as a string replaces the value in place: the name still lists as RefCount,
    // and a Dword read of it now reads as absent.
    EXPECT_THAT(Reg().ValueNames(kServiceKey), UnorderedElementsAre("RefCount", "ImagePath"));
    EXPECT_FALSE(Reg().Dword(kServiceKey, "RefCount"));

    EXPECT_TRUE(Reg().DeleteValue(kServiceKey, "refcount"));
    // A second delete finds nothing and returns false.
    EXPECT_FALSE(Reg().DeleteValue(kServiceKey, "refcount"));
    EXPECT_THAT(Reg().ValueNames(kServiceKey), ElementsAre("ImagePath"));
}

TEST_F(StoresTest, RegistryKeysNestAndDeleteWithTheirSubkeys) {
    // Creating A\B, with a trailing backslash, and setting a value under A\C both make their
    // parent A; a doubled backslash in a path is also accepted.
    Reg().CreateKey("HKEY_LOCAL_MACHINE\\Software\\A\\B\\");
    Reg().SetDword("HKEY_LOCAL_MACHINE\\Software\\A\\C", "x", 1);
    Reg().CreateKey("HKEY_LOCAL_MACHINE\\Software\\Ab");

    EXPECT_TRUE(Reg().KeyExists("hkey_local_machine\\software\\a"));  // parent of created keys
    EXPECT_TRUE(Reg().KeyExists("HKEY_LOCAL_MACHINE\\\\Software\\A\\b"));
    EXPECT_FALSE(Reg().KeyExists("HKEY_LOCAL_MACHINE\\Software\\A\\D"));
    EXPECT_THAT(Reg().SubKeys("HKEY_LOCAL_MACHINE\\Software"), UnorderedElementsAre("A", "Ab"));
    EXPECT_THAT(Reg().SubKeys("HKEY_LOCAL_MACHINE\\Software\\A"), UnorderedElementsAre("B", "C"));

    // Deleting A, spelled in lower case, takes its subkey C with it but leaves Ab; a second delete
    // returns false.
    EXPECT_TRUE(Reg().DeleteKey("HKEY_LOCAL_MACHINE\\Software\\a"));
    EXPECT_FALSE(Reg().KeyExists("HKEY_LOCAL_MACHINE\\Software\\A\\C"));
    EXPECT_TRUE(
        Reg().KeyExists("HKEY_LOCAL_MACHINE\\Software\\Ab"));  // a name that only begins alike
    EXPECT_FALSE(Reg().DeleteKey("HKEY_LOCAL_MACHINE\\Software\\A"));
}

TEST_F(StoresTest, RegistryCountsInOneStepAndStaysInRange) {
    // AddToDword starts a missing value at 0. It clamps 2 - 5 to 0 rather than wrapping and counts
    // a string value as 0, so +1 gives 1. It holds 0xFFFFFFFF + 1 at 0xFFFFFFFF.
    EXPECT_EQ(Reg().AddToDword(kServiceKey, "RefCount", 1), 1u);
    EXPECT_EQ(Reg().AddToDword(kServiceKey, "RefCount", 1), 2u);
    EXPECT_EQ(Reg().AddToDword(kServiceKey, "RefCount", -5), 0u);
    Reg().SetString(kServiceKey, "RefCount", "junk");
    EXPECT_EQ(Reg().AddToDword(kServiceKey, "RefCount", 1), 1u);
    Reg().SetDword(kServiceKey, "RefCount", 0xFFFFFFFF);
    EXPECT_EQ(Reg().AddToDword(kServiceKey, "RefCount", 1), 0xFFFFFFFFu);
}

TEST_F(StoresTest, ServicesCreateOnceChangeAndGo) {
    sim::ServiceRecord record;
    record.name = "ZyvUapx";
    record.displayName = "ZyvUapx";
    record.binaryPath = "C:\\Windows\\System32\\drivers\\ZyvUapx.sys";
    ASSERT_TRUE(Svc().Create(record));
    record.name = "ZYVUAPX";
    // The upper-case name is the same service, so the second Create is refused; Find returns the
    // first spelling.
    EXPECT_FALSE(Svc().Create(record));

    const auto found = Svc().Find("zyvuapx");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "ZyvUapx");
    EXPECT_EQ(found->binaryPath, "C:\\Windows\\System32\\drivers\\ZyvUapx.sys");
    EXPECT_EQ(found->type, 1u);
    EXPECT_EQ(found->startType, 3u);
    EXPECT_EQ(found->errorControl, 0u);
    EXPECT_EQ(found->state, sim::ServiceState::stopped);

    EXPECT_TRUE(Svc().SetState("ZyvUapx", sim::ServiceState::running));
    // Update edits the stored record through the callback, and the state set just before survives
    // the edit.
    EXPECT_TRUE(Svc().Update("ZyvUapx", [](sim::ServiceRecord& r) { r.deletePending = true; }));
    EXPECT_EQ(Svc().Find("ZyvUapx")->state, sim::ServiceState::running);
    EXPECT_TRUE(Svc().Find("ZyvUapx")->deletePending);
    EXPECT_EQ(Svc().List().size(), 1u);

    // After removal, SetState and Remove on the name both return false.
    EXPECT_TRUE(Svc().Remove("ZYVUAPX"));
    EXPECT_FALSE(Svc().Find("ZyvUapx"));
    EXPECT_FALSE(Svc().SetState("ZyvUapx", sim::ServiceState::running));
    EXPECT_FALSE(Svc().Remove("ZyvUapx"));
}

TEST_F(StoresTest, TransferLogKeepsOneLinePerEntry) {
    // A newline inside one entry becomes a space, so each LogTransfer call makes exactly one line.
    machine_->LogTransfer("first\nsecond");
    machine_->LogTransfer("third");
    EXPECT_THAT(machine_->Log().Lines(), ElementsAre("first second", "third"));
    machine_->Log().Clear();
    EXPECT_TRUE(machine_->Log().Lines().empty());

    machine_->UpdateConfig([](sim::MachineConfig& c) { c.logTransfers = false; });
    // The second handle reads the saved logTransfers = false and drops its entries.
    auto quiet = sim::Machine::OpenExisting(temp_.Path());
    quiet->LogTransfer("dropped");
    EXPECT_TRUE(quiet->Log().Lines().empty());
}

}  // namespace
