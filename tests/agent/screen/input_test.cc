#include "agent/screen/input.h"

#include <gtest/gtest.h>

#include "fakes/fake_input.h"

namespace agent {
namespace {

using Log = std::vector<std::string>;

wire::Message msg(std::string action, std::string key = "", int64_t x = 0, int64_t y = 0, int64_t delta = 0) {
  wire::Message m;
  m.Type = "input";
  m.Action = std::move(action);
  m.Key = std::move(key);
  m.X = x;
  m.Y = y;
  m.Delta = delta;
  return m;
}

wire::Message text(std::string t) {
  wire::Message m = msg("text");
  m.Text = std::move(t);
  return m;
}

struct InputInjection : ::testing::Test {
  fakes::FakeInput fake;
  InputInjector injector{&fake, [this](base::Duration d) {
                           fake.log.push_back(
                               "pause " +
                               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
                         }};
  Rect monitor{0, 0, 1920, 1080};

  Log run(const wire::Message& m, int64_t frameW = 1920, int64_t frameH = 1080) {
    fake.log.clear();
    injector.injectInput(m, monitor, frameW, frameH);
    return fake.log;
  }
};

TEST_F(InputInjection, PointerMapsFramePixelsOntoTheMonitor) {
  struct Case {
    int line;
    Rect monitor;
    int64_t frameW, frameH, x, y;
    const char* at;  // empty: ignored
  };
  const Case cases[] = {
      {__LINE__, {-3840, 0, 0, 2160}, 1920, 1080, 960, 540, "move -1920,1080"},
      {__LINE__, {0, 0, 1920, 1080}, 1920, 1080, 1920, 1080, "move 1919,1079"},  // the last column, not beyond
      {__LINE__, {0, 0, 1920, 1080}, 1920, 1080, -5, -1, "move 0,0"},
      {__LINE__, {100, 50, 1466, 818}, 1366, 768, 683, 384, "move 783,434"},
      {__LINE__, {0, 0, 2560, 1440}, 1920, 1080, 1919, 1, "move 2558,1"},  // truncated
      {__LINE__, {0, 0, 1920, 1080}, 1920, 1080, INT64_MAX, INT64_MIN, "move 1919,0"},
      {__LINE__, {0, 0, 1920, 1080}, 0, 0, 10, 10, ""},  // nothing announced yet
      {__LINE__, {0, 0, 0, 0}, 1920, 1080, 10, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    monitor = c.monitor;
    const Log got = run(msg("move", "", c.x, c.y), c.frameW, c.frameH);
    EXPECT_EQ(got, *c.at ? Log{c.at} : Log{});
  }
}

TEST_F(InputInjection, ButtonsAndWheels) {
  struct Case {
    int line;
    wire::Message m;
    const char* event;
  };
  const Case cases[] = {
      {__LINE__, msg("down", "left"), "mouse 0x0002 0"},   {__LINE__, msg("down", ""), "mouse 0x0002 0"},
      {__LINE__, msg("down", "foo"), "mouse 0x0002 0"},    {__LINE__, msg("up", "left"), "mouse 0x0004 0"},
      {__LINE__, msg("down", "right"), "mouse 0x0008 0"},  {__LINE__, msg("up", "right"), "mouse 0x0010 0"},
      {__LINE__, msg("down", "middle"), "mouse 0x0020 0"}, {__LINE__, msg("up", "middle"), "mouse 0x0040 0"},
      {__LINE__, msg("wheel", "", 0, 0, 5000), "mouse 0x0800 1200"},
      {__LINE__, msg("wheel", "", 0, 0, -5000), "mouse 0x0800 -1200"},
      {__LINE__, msg("hwheel", "", 0, 0, -120), "mouse 0x1000 -120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.m), (Log{"move 0,0", c.event}));
  }
  EXPECT_EQ(run(msg("click", "left")), Log{});
}

TEST(WindowsKey, NamesAndTheirKeys) {
  struct Case {
    int line;
    const char* name;
    std::optional<WinKey> key;
  };
  const Case cases[] = {
      {__LINE__, "KeyQ", WinKey{0x51, false}},       {__LINE__, "KeyA", WinKey{0x41, false}},
      {__LINE__, "Digit5", WinKey{0x35, false}},     {__LINE__, "Numpad7", WinKey{0x67, false}},
      {__LINE__, "F1", WinKey{0x70, false}},         {__LINE__, "F12", WinKey{0x7B, false}},
      {__LINE__, "F24", WinKey{0x87, false}},        {__LINE__, "NumpadEnter", WinKey{0x0D, true}},
      {__LINE__, "Enter", WinKey{0x0D, false}},      {__LINE__, "ControlRight", WinKey{0xA3, true}},
      {__LINE__, "IntlRo", WinKey{0xC1, false}},     {__LINE__, "ArrowUp", WinKey{0x26, true}},
      {__LINE__, "F25", std::nullopt},               {__LINE__, "F0", std::nullopt},
      {__LINE__, "Key1", std::nullopt},              {__LINE__, "keyq", std::nullopt},
      {__LINE__, "KeyQQ", std::nullopt},             {__LINE__, "F", std::nullopt},
      {__LINE__, "F1x", std::nullopt},               {__LINE__, "Numpad10", std::nullopt},
      {__LINE__, "enter", std::nullopt},             {__LINE__, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(windowsKey(c.name), c.key);
  }
}

TEST_F(InputInjection, KeysAreSentAndRemembered) {
  EXPECT_EQ(run(msg("keydown", "NumpadEnter")), Log{"key 0D ext down"});
  EXPECT_EQ(run(msg("keyup", "Enter")), Log{"key 0D up"});
  EXPECT_EQ(run(msg("keydown", "keyq")), Log{});
  EXPECT_EQ(injector.pressedKeys(), (std::set<WinKey>{{0x0D, true}}));
  run(msg("keyup", "NumpadEnter"));
  EXPECT_TRUE(injector.pressedKeys().empty());
}

TEST(PlanChar, KeyOnlyForPlainOrShiftedKeys) {
  struct Case {
    int line;
    int16_t scan;
    bool dead, otherModifier;
    CharPlan plan;
  };
  const CharPlan uni{0, false, true};
  const Case cases[] = {
      {__LINE__, 0x0041, false, false, {0x41, false, false}},
      {__LINE__, 0x0141, false, false, {0x41, true, false}},
      {__LINE__, 0x0641, false, false, uni},  // AltGr
      {__LINE__, 0x0241, false, false, uni},
      {__LINE__, 0x0841, false, false, uni},  // another shift state
      {__LINE__, 0x00FF, false, false, uni},
      {__LINE__, -1, false, false, uni},
      {__LINE__, 0x00DE, true, false, uni},  // dead key
      {__LINE__, 0x0041, false, true, uni},  // Ctrl held by the viewer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(planChar(c.scan, c.dead, c.otherModifier), c.plan);
  }
}

TEST_F(InputInjection, TypingChoosesKeysOrUnicode) {
  struct Case {
    int line;
    std::string text;
    bool caps;
    Log events;
  };
  const Log shiftedA = {"key A0 down", "pause 8", "key 41 down", "pause 8", "key 41 up", "pause 8", "key A0 up", "pause 8"};
  const Case cases[] = {
      {__LINE__, "A", false, shiftedA},
      {__LINE__, "A", true, {"uni 0041 down", "uni 0041 up", "pause 35"}},
      {__LINE__, "a", false, {"key 41 down", "pause 8", "key 41 up", "pause 8"}},
      {__LINE__, "1", true, {"key 31 down", "pause 8", "key 31 up", "pause 8"}},  // Caps Lock spares digits
      {__LINE__, "€", false, {"uni 20AC down", "uni 20AC up", "pause 35"}},
      {__LINE__, "\n", false, {"uni 000A down", "uni 000A up", "pause 35"}},
      {__LINE__, "\xF0\x9F\x98\x80", false,
       {"uni D83D down", "uni D83D up", "uni DE00 down", "uni DE00 up", "pause 35"}},
      {__LINE__, "\xFF", false, {"uni FFFD down", "uni FFFD up", "pause 35"}},
      {__LINE__, "'", false, {"uni 0027 down", "uni 0027 up", "pause 35"}},  // dead key below
  };
  fake.deadKeys = {0xDE};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fake.capsLock = c.caps;
    EXPECT_EQ(run(text(c.text)), c.events);
  }
  EXPECT_EQ(fake.layoutsAsked.back(), fake.layout);
}

TEST_F(InputInjection, HeldModifiersChangeHowTextIsTyped) {
  run(msg("keydown", "ControlLeft"));
  EXPECT_EQ(run(text("c")), (Log{"uni 0063 down", "uni 0063 up", "pause 35"}));
  run(msg("keyup", "ControlLeft"));

  run(msg("keydown", "ShiftLeft"));
  EXPECT_EQ(run(text("1")), (Log{"key A0 up", "pause 8", "key 31 down", "pause 8", "key 31 up", "pause 8",
                                 "key A0 down", "pause 8"}));
  // Shift already held by the viewer and wanted by the character: no extra Shift.
  EXPECT_EQ(run(text("!")), (Log{"key 31 down", "pause 8", "key 31 up", "pause 8"}));
  EXPECT_EQ(injector.pressedKeys(), (std::set<WinKey>{{0xA0, false}}));
}

TEST_F(InputInjection, TextLongerThan64BytesIsIgnored) {
  EXPECT_EQ(run(text(std::string(65, 'a'))), Log{});
  EXPECT_EQ(run(text(std::string(64, 'a'))).size(), 64u * 4);
}

TEST_F(InputInjection, ReleaseAllLetsGoOfKeysAndButtonsOnce) {
  run(msg("keydown", "AltLeft"));
  run(msg("down", "right", 5, 5));
  EXPECT_TRUE(injector.buttonHeld("right"));
  fake.log.clear();
  injector.releaseAllInput();
  EXPECT_EQ(fake.log, (Log{"key A4 up", "mouse 0x0010 0"}));
  EXPECT_TRUE(injector.pressedKeys().empty());
  EXPECT_FALSE(injector.buttonHeld("right"));
  fake.log.clear();
  injector.releaseAllInput();
  EXPECT_EQ(fake.log, Log{});

  run(msg("down", "left"));
  run(msg("up", "left"));
  fake.log.clear();
  injector.releaseAllInput();
  EXPECT_EQ(fake.log, Log{});  // released by the viewer already
}

}  // namespace
}  // namespace agent
