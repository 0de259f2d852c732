// The models the viewer knows: one row per model, its 3DO file and the CMP colormap it is shown
// with, both in the models folder. The rows form twelve groups of consecutive rows, each a
// sub-menu of the pop-up menu. Edit the rows here; the menu and the sample data both follow.
#pragma once

const int numCharacters = 76;
const int numGroups = 12;

static const char *const characterNames[numCharacters][2] = {
    // group 1: rows 0 to 8
    {"ranger_vell.3do", "vell.cmp"},
    {"ranger_oska.3do", "oska.cmp"},
    {"ranger_tamm.3do", "ranger.cmp"},
    {"ranger_brin.3do", "ranger.cmp"},
    {"ranger_ysolde.3do", "ysolde.cmp"},
    {"ranger_cobb.3do", "ranger.cmp"},
    {"ranger_miro.3do", "ranger.cmp"},
    {"ranger_pell.3do", "ranger.cmp"},
    {"ranger_elder.3do", "elder.cmp"},
    // group 2: rows 9 to 11
    {"skarrow_pup.3do", "skarrow.cmp"},
    {"skarrow_bull.3do", "skarrow.cmp"},
    {"skarrow_matron.3do", "matron.cmp"},
    // group 3: rows 12 and 13
    {"shoal_ana.3do", "shoal.cmp"},
    {"shoal_oru.3do", "shoal.cmp"},
    // group 4: rows 14 to 17
    {"strider_mk1.3do", "strider.cmp"},
    {"strider_mk2.3do", "strider.cmp"},
    {"strider_heavy.3do", "heavy.cmp"},
    {"strider_scout.3do", "scout.cmp"},
    // group 5: rows 18 to 23
    {"rover_dune.3do", "dune.cmp"},
    {"rover_salt.3do", "salt.cmp"},
    {"rover_hauler.3do", "hauler.cmp"},
    {"rover_lancer.3do", "lancer.cmp"},
    {"rover_nomad.3do", "nomad.cmp"},
    {"rover_wreck.3do", "rust.cmp"},
    // group 6: rows 24 to 30
    {"lamp_keeper.3do", "lamp.cmp"},
    {"lamp_child.3do", "lamp.cmp"},
    {"lamp_smith.3do", "smith.cmp"},
    {"lamp_weaver.3do", "lamp.cmp"},
    {"lamp_trader.3do", "trader.cmp"},
    {"lamp_monk.3do", "monk.cmp"},
    {"lamp_elder.3do", "lampelder.cmp"},
    // group 7: rows 31 to 44
    {"drone_wasp.3do", "hive.cmp"},
    {"drone_moth.3do", "hive.cmp"},
    {"drone_beetle.3do", "hive.cmp"},
    {"drone_lancer.3do", "dronelance.cmp"},
    {"drone_hornet.3do", "hive.cmp"},
    {"drone_carrier.3do", "carrier.cmp"},
    {"drone_spotter.3do", "spotter.cmp"},
    {"drone_mender.3do", "mender.cmp"},
    {"drone_sentinel.3do", "sentinel.cmp"},
    {"drone_queen.3do", "queen.cmp"},
    {"drone_swarmer.3do", "hive.cmp"},
    {"drone_lifter.3do", "lifter.cmp"},
    {"drone_courier.3do", "lifter.cmp"},
    {"drone_husk.3do", "hive.cmp"},
    // group 8: rows 45 to 53
    {"grazer_calf.3do", "grazer.cmp"},
    {"grazer_cow.3do", "grazer.cmp"},
    {"grazer_bull.3do", "grazer.cmp"},
    {"grazer_old.3do", "grazer.cmp"},
    {"fen_stalker.3do", "stalker.cmp"},
    {"fen_wader.3do", "wader.cmp"},
    {"fen_toad.3do", "toad.cmp"},
    {"fen_heron.3do", "heron.cmp"},
    {"fen_hound.3do", "hound.cmp"},
    // group 9: rows 54 and 55
    {"barge_cloud.3do", "cloud.cmp"},
    {"barge_storm.3do", "storm.cmp"},
    // group 10: rows 56 to 62
    {"tower_prism.3do", "prism.cmp"},
    {"tower_beacon.3do", "beacon.cmp"},
    {"tower_spire.3do", "spire.cmp"},
    {"tower_ward.3do", "ward.cmp"},
    {"tower_relay.3do", "relay.cmp"},
    {"tower_ruin.3do", "ruin.cmp"},
    {"tower_mirror.3do", "prism.cmp"},
    // group 11: rows 63 to 73
    {"guard_captain.3do", "captain.cmp"},
    {"guard_pike.3do", "guard.cmp"},
    {"guard_archer.3do", "guard.cmp"},
    {"guard_shield.3do", "guard.cmp"},
    {"guard_herald.3do", "captain.cmp"},
    {"guard_recruit.3do", "guard.cmp"},
    {"guard_veteran.3do", "veteran.cmp"},
    {"guard_marshal.3do", "marshal.cmp"},
    {"guard_scout.3do", "guard.cmp"},
    {"guard_gunner.3do", "gunner.cmp"},
    {"guard_warden.3do", "warden.cmp"},
    // group 12: rows 74 and 75
    {"relic_orb.3do", "orb.cmp"},
    {"relic_idol.3do", "idol.cmp"},
};

struct CharacterGroup {
    const char *title;
    int firstRow;
    int numRows;
};

// In row order: group 1 first.
static const CharacterGroup characterGroups[numGroups] = {
    {"Vell Rangers", 0, 9},
    {"Skarrow Beasts", 9, 3},
    {"Shoal Singers", 12, 2},
    {"Cog Striders", 14, 4},
    {"Sand Rovers", 18, 6},
    {"Lamplight Folk", 24, 7},
    {"Hive Drones", 31, 14},
    {"Grazers and Fen Creatures", 45, 9},
    {"Cloud Barges", 54, 2},
    {"Prism Towers", 56, 7},
    {"Ironbound Guard", 63, 11},
    {"Old Relics", 74, 2},
};

// The groups in the order the pop-up menu lists them, by their position in characterGroups; the
// gallery page follows it too.
static const int groupMenuOrder[numGroups] = {0, 1, 2, 3, 8, 7, 4, 5, 6, 9, 10, 11};
