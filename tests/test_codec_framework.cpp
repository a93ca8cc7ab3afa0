#include <gtest/gtest.h>

#include "pc_codec.h"

TEST(CountGetters, NullRecordGivesZero) {
    EXPECT_EQ(port_cfg_aff_intf_list_get_sz(nullptr), 0u);
    EXPECT_EQ(vqi_map_info_get_sz(nullptr), 0u);
}
