// The text screen on colour and monochrome adapters, with and without the
// video BIOS's state table.
#include "console/screen.h"

#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using pc::VideoAdapter;
using testing_support::TestMachine;

// Words in the BIOS data area at segment 0040h: the column count, the page size in bytes, and the
// active page's offset into video memory. The tests poke these to control the geometry and the
// clear's start.
constexpr pc::FarPtr k_bios_columns = pc::far(0x0040, 0x004A);
constexpr pc::FarPtr k_bios_page_size = pc::far(0x0040, 0x004C);
constexpr pc::FarPtr k_bios_page_offset = pc::far(0x0040, 0x004E);
// Colour text memory is at B800h and monochrome at B000h; scr_init picks one by probing colour
// memory.
constexpr pc::FarPtr k_colour_memory = pc::far(0xB800, 0x0000);
constexpr pc::FarPtr k_mono_memory = pc::far(0xB000, 0x0000);
// Its low byte is 4Bh, not a space (20h), so no cell a clear writes can look like an untouched
// one.
constexpr std::uint16_t k_sentinel = 0x4B4B;

using Attributes = std::array<std::uint8_t, console::k_attribute_count>;
// The monochrome set is what the module holds at load and after detecting monochrome; the colour
// set is what it takes after detecting colour. Entry k_attribute_normal is the one clears are
// given here.
constexpr Attributes k_mono_attributes{ 0x07, 0x0F, 0x70, 0x01, 0x87 };
constexpr Attributes k_colour_attributes{ 0x1E, 0x1B, 0x5F, 0x4E, 0x9E };

// Used for scoped traces and parameter names. "?" is returned only for a value outside the four
// enumerators.
const char*
name_of(VideoAdapter adapter)
{
  switch (adapter) {
    case VideoAdapter::colour:
      return "colour";
    case VideoAdapter::colour_no_state:
      return "colour_no_state";
    case VideoAdapter::mono:
      return "mono";
    case VideoAdapter::mono_no_state:
      return "mono_no_state";
  }
  return "?";
}

pc::MachineSetup
setup_for(VideoAdapter adapter, std::uint16_t columns = 80, std::uint16_t rows = 25)
{
  pc::MachineSetup setup = TestMachine::default_setup();
  setup.video = adapter;
  setup.screen_columns = columns;
  setup.screen_rows = rows;
  return setup;
}

// A PC with the screen module as at program load.
class ScreenPc
{
public:
  // The screen module's state is static and outlives a test, so screen_power_on resets it to load
  // state: nothing detected and the monochrome attributes, as the Adapter tests check.
  explicit ScreenPc(VideoAdapter adapter, std::uint16_t columns = 80, std::uint16_t rows = 25)
    : pc(setup_for(adapter, columns, rows))
  {
    console::screen_power_on();
  }

  Attributes attributes() const
  {
    Attributes out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = console::screen_attributes()[i];
    }
    return out;
  }

  // Marks `count` cells from `at` so that untouched cells can be told apart.
  static void mark(pc::FarPtr at, std::uint16_t count)
  {
    // Each cell is one word, so cell i sits at byte offset 2*i.
    for (std::uint16_t i = 0; i < count; ++i) {
      pc::pokew(at + static_cast<std::uint16_t>(2 * i), k_sentinel);
    }
  }

  // Index of the first of `count` cells from `at` that does not hold `value`, or `count`.
  static std::uint16_t cells_holding(pc::FarPtr at, std::uint16_t count, std::uint16_t value)
  {
    // Returns count when every cell matches, so comparing the result with count asserts that the
    // whole range holds the value.
    for (std::uint16_t i = 0; i < count; ++i) {
      if (pc::peekw(at + static_cast<std::uint16_t>(2 * i)) != value) {
        return i;
      }
    }
    return count;
  }

  TestMachine pc;
};

// ---- geometry ----------------------------------------------------------------

struct TableGeometry
{
  VideoAdapter adapter;
  std::uint16_t columns;
  std::uint16_t rows;
};

class GeometryFromStateTable : public testing::TestWithParam<TableGeometry>
{};

TEST_P(GeometryFromStateTable, IsTakenAsReported)
{
  const TableGeometry& g = GetParam();
  ScreenPc screen(g.adapter, g.columns, g.rows);
  console::scr_init();
  EXPECT_EQ(console::screen_cols(), g.columns);
  EXPECT_EQ(console::screen_rows(), g.rows);
}

INSTANTIATE_TEST_SUITE_P(Adapters, GeometryFromStateTable,
                         testing::Values(TableGeometry{ VideoAdapter::colour, 80, 25 },
                                         TableGeometry{ VideoAdapter::colour, 40, 25 },
                                         TableGeometry{ VideoAdapter::colour, 80, 50 },
                                         TableGeometry{ VideoAdapter::mono, 80, 25 }));

struct BiosDataGeometry
{
  std::uint16_t bios_columns;
  std::uint16_t page_size;
  std::uint16_t columns;
  std::uint16_t rows;
};

class GeometryFromBiosData : public testing::TestWithParam<std::tuple<VideoAdapter, BiosDataGeometry>>
{};

// Without a state table, rows come from page size divided by twice the columns, truncated, and are
// kept only from 1 to 99. Otherwise the result falls back to 80 by 25. Examples: 4096/160 gives
// 25; 7920/80 gives 99; 8000/80 gives 100, which falls back; 100/160 gives 0, which also falls
// back.
TEST_P(GeometryFromBiosData, IsPageSizeOverTwiceTheColumnsOrTheFallback)
{
  const auto [adapter, g] = GetParam();
  SCOPED_TRACE(name_of(adapter));
  ScreenPc screen(adapter);
  pc::pokew(k_bios_columns, g.bios_columns);
  pc::pokew(k_bios_page_size, g.page_size);
  console::scr_init();
  EXPECT_EQ(console::screen_cols(), g.columns);
  EXPECT_EQ(console::screen_rows(), g.rows);
}

INSTANTIATE_TEST_SUITE_P(
  Pages, GeometryFromBiosData,
  testing::Combine(testing::Values(VideoAdapter::colour_no_state, VideoAdapter::mono_no_state),
                   testing::Values(BiosDataGeometry{ 80, 4096, 80, 25 }, // 4000 bytes shown, page rounded up
                                   BiosDataGeometry{ 40, 2048, 40, 25 }, BiosDataGeometry{ 80, 8000, 80, 50 },
                                   BiosDataGeometry{ 40, 7920, 40, 99 },    // the largest count kept
                                   BiosDataGeometry{ 40, 8000, 80, 25 },    // 100 rows: fallback, columns too
                                   BiosDataGeometry{ 80, 100, 80, 25 },     // less than a row: 0 rows
                                   BiosDataGeometry{ 40, 0, 80, 25 },       // no page size
                                   BiosDataGeometry{ 0, 4096, 80, 25 },     // no columns: nothing to divide by
                                   BiosDataGeometry{ 0x8000, 4096, 80, 25 } // doubled, 0 in 16 bits
                                   )));

TEST(GeometryFromStateTable, ZeroRowsClearNoCells)
{
  // A state table that reports 0 rows makes the clear write nothing. The cursor set to 4,9 is
  // still sent home to row 0, column 0.
  ScreenPc screen(VideoAdapter::colour, 80, 0);
  ScreenPc::mark(k_colour_memory + 2, 100);
  console::scr_gotoxy(4, 9);
  console::scr_clear(console::screen_attributes()[console::k_attribute_normal]);
  EXPECT_EQ(console::screen_rows(), 0);
  EXPECT_EQ(ScreenPc::cells_holding(k_colour_memory + 2, 100, k_sentinel), 100);
  std::uint16_t col = 99;
  EXPECT_EQ(console::scr_get_cursor(&col), 0);
  EXPECT_EQ(col, 0);
}

// ---- adapter detection and clearing ------------------------------------------------

struct AdapterCase
{
  VideoAdapter adapter;
  std::uint16_t result;
  pc::FarPtr memory;
  Attributes attributes;
};

class Adapter : public testing::TestWithParam<AdapterCase>
{};

TEST_P(Adapter, IsDetectedByProbingColourMemory)
{
  const AdapterCase& c = GetParam();
  ScreenPc screen(c.adapter);
  EXPECT_EQ(console::video_base(), pc::FarPtr{}) << "nothing detected at load";
  EXPECT_EQ(screen.attributes(), k_mono_attributes);

  // scr_init returns 1 for colour and 0 for monochrome. Adapters without a state table are told
  // apart the same way.
  EXPECT_EQ(console::scr_init(), c.result);
  EXPECT_EQ(console::video_base(), c.memory);
  EXPECT_EQ(screen.attributes(), c.attributes);

  EXPECT_EQ(console::scr_init(), c.result) << "measured again";
  EXPECT_EQ(screen.attributes(), c.attributes);
}

TEST_P(Adapter, ClearFillsTheScreenWithTheNormalAttributeAndHomesTheCursor)
{
  const AdapterCase& c = GetParam();
  ScreenPc screen(c.adapter);
  const std::uint16_t cells = 80 * 25;
  // One cell past 80×25 is marked so that an overrun shows. A cleared cell has the normal
  // attribute as its high byte and a space (20h) as its low byte, for example 1E20h on colour.
  ScreenPc::mark(c.memory, cells + 1);
  console::scr_init();
  console::scr_gotoxy(12, 40);

  console::scr_clear(console::screen_attributes()[console::k_attribute_normal]);

  const auto cleared = static_cast<std::uint16_t>(c.attributes[console::k_attribute_normal] * 256 + 0x20);
  EXPECT_EQ(ScreenPc::cells_holding(c.memory, cells, cleared), cells);
  EXPECT_EQ(pc::peekw(c.memory + 2 * cells), k_sentinel) << "one cell too many";
  std::uint16_t col = 99;
  EXPECT_EQ(console::scr_get_cursor(&col), 0);
  EXPECT_EQ(col, 0);
}

TEST_P(Adapter, ClearBeforeInitDetectsFirst)
{
  const AdapterCase& c = GetParam();
  ScreenPc screen(c.adapter);
  // Calling scr_clear before scr_init runs detection first: the base and the attributes are set,
  // and the given 07h yields 0720h cells.
  console::scr_clear(0x07);
  EXPECT_EQ(console::video_base(), c.memory);
  EXPECT_EQ(screen.attributes(), c.attributes);
  EXPECT_EQ(ScreenPc::cells_holding(c.memory, 80 * 25, 0x0720), 80 * 25);
}

INSTANTIATE_TEST_SUITE_P(
  Adapters, Adapter,
  testing::Values(AdapterCase{ VideoAdapter::colour, 1, k_colour_memory, k_colour_attributes },
                  AdapterCase{ VideoAdapter::colour_no_state, 1, k_colour_memory, k_colour_attributes },
                  AdapterCase{ VideoAdapter::mono, 0, k_mono_memory, k_mono_attributes },
                  AdapterCase{ VideoAdapter::mono_no_state, 0, k_mono_memory, k_mono_attributes }),
  [](const testing::TestParamInfo<AdapterCase>& adapter_case) {
    return std::string(name_of(adapter_case.param.adapter));
  });

TEST(ColourProbe, LeavesTheByteAtB800AsItWas)
{
  // The probe writes the byte at B800:0000 and puts it back; each of the five values must survive.
  for (const int before_value : { 0x00, 0x20, 0x55, 0xAA, 0xFF }) {
    const auto before = static_cast<std::uint8_t>(before_value);
    SCOPED_TRACE(static_cast<int>(before));
    ScreenPc screen(VideoAdapter::colour);
    pc::pokeb(k_colour_memory, before);
    ASSERT_EQ(console::scr_init(), 1);
    EXPECT_EQ(pc::peekb(k_colour_memory), before);
  }
}

TEST(Clear, UsesOnlyTheLowByteOfTheAttribute)
{
  ScreenPc screen(VideoAdapter::colour);
  console::scr_init();
  // The high byte 4Fh is dropped, so every cell becomes 1E20h.
  console::scr_clear(0x4F1E);
  EXPECT_EQ(ScreenPc::cells_holding(k_colour_memory, 80 * 25, 0x1E20), 80 * 25);
}

// The clear starts at the active page's offset as the BIOS data area has it.
TEST(Clear, StartsAtTheActivePagesOffset)
{
  ScreenPc screen(VideoAdapter::colour);
  console::scr_init();
  ScreenPc::mark(k_colour_memory, 3 * 2048);
  // An offset of 1000h bytes is 2048 cells. Page 0's cells stay marked, 2000 cells from the offset
  // are cleared, and the cell after them keeps its mark.
  pc::pokew(k_bios_page_offset, 0x1000);

  console::scr_clear(0x1E);

  const pc::FarPtr page_one = k_colour_memory + 0x1000;
  EXPECT_EQ(ScreenPc::cells_holding(k_colour_memory, 2048, k_sentinel), 2048) << "page 0 untouched";
  EXPECT_EQ(ScreenPc::cells_holding(page_one, 2000, 0x1E20), 2000);
  EXPECT_EQ(pc::peekw(page_one + 2 * 2000), k_sentinel);
}

TEST(Clear, OnAPageSelectedThroughTheBiosStartsAtThatPage)
{
  ScreenPc screen(VideoAdapter::colour);
  console::scr_init();
  ScreenPc::mark(k_colour_memory, 2048);
  // The page is switched through the BIOS, which rewrites the page-offset word that the clear then
  // reads.
  console::scr_set_page(1);
  EXPECT_EQ(console::video_page(), 1);
  const std::uint16_t page_offset = pc::peekw(k_bios_page_offset);
  ASSERT_NE(page_offset, 0) << "the BIOS moved the active page";

  console::scr_clear(0x1E);

  EXPECT_EQ(ScreenPc::cells_holding(k_colour_memory, 2048, k_sentinel), 2048);
  EXPECT_EQ(ScreenPc::cells_holding(k_colour_memory + page_offset, 2000, 0x1E20), 2000);
}

TEST(ClearRow, FillsOneRowOfTheActivePage)
{
  ScreenPc screen(VideoAdapter::colour);
  console::scr_init();
  ScreenPc::mark(k_colour_memory, 2000);

  // At 80 columns, row 3 covers cells 240 to 319. The high byte 01h is dropped, so those cells
  // become 4E20h and cell 320 keeps its mark.
  console::scr_clear_row(3, 0x014E);

  EXPECT_EQ(ScreenPc::cells_holding(k_colour_memory, 240, k_sentinel), 240);
  EXPECT_EQ(ScreenPc::cells_holding(k_colour_memory + 2 * 240, 80, 0x4E20), 80);
  EXPECT_EQ(pc::peekw(k_colour_memory + 2 * 320), k_sentinel);
}

TEST(Cursor, GoesWhereItIsPutOnTheSelectedPage)
{
  ScreenPc screen(VideoAdapter::colour);
  console::scr_init();
  // scr_get_cursor returns the row and writes the column through the pointer; the cases cover the
  // home position, a middle cell and the 80×25 corner.
  for (const auto& [row, col] : { std::pair{ 0, 0 }, std::pair{ 5, 7 }, std::pair{ 24, 79 } }) {
    console::scr_gotoxy(static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(col));
    std::uint16_t got_col = 999;
    EXPECT_EQ(console::scr_get_cursor(&got_col), row);
    EXPECT_EQ(got_col, col);
  }
}

} // namespace
