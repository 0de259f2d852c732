"""The models the viewer knows, each with the colormap it is shown with, and its groups.

The rows and groups of the viewer's catalogue (viewer/catalogue.h), in its order; a test holds
the lists equal. The import takes a model's colormap from here when the model is in it.
"""

CATALOGUE = (
    ("ranger_vell.3do", "vell.cmp"),
    ("ranger_oska.3do", "oska.cmp"),
    ("ranger_tamm.3do", "ranger.cmp"),
    ("ranger_brin.3do", "ranger.cmp"),
    ("ranger_ysolde.3do", "ysolde.cmp"),
    ("ranger_cobb.3do", "ranger.cmp"),
    ("ranger_miro.3do", "ranger.cmp"),
    ("ranger_pell.3do", "ranger.cmp"),
    ("ranger_elder.3do", "elder.cmp"),
    ("skarrow_pup.3do", "skarrow.cmp"),
    ("skarrow_bull.3do", "skarrow.cmp"),
    ("skarrow_matron.3do", "matron.cmp"),
    ("shoal_ana.3do", "shoal.cmp"),
    ("shoal_oru.3do", "shoal.cmp"),
    ("strider_mk1.3do", "strider.cmp"),
    ("strider_mk2.3do", "strider.cmp"),
    ("strider_heavy.3do", "heavy.cmp"),
    ("strider_scout.3do", "scout.cmp"),
    ("rover_dune.3do", "dune.cmp"),
    ("rover_salt.3do", "salt.cmp"),
    ("rover_hauler.3do", "hauler.cmp"),
    ("rover_lancer.3do", "lancer.cmp"),
    ("rover_nomad.3do", "nomad.cmp"),
    ("rover_wreck.3do", "rust.cmp"),
    ("lamp_keeper.3do", "lamp.cmp"),
    ("lamp_child.3do", "lamp.cmp"),
    ("lamp_smith.3do", "smith.cmp"),
    ("lamp_weaver.3do", "lamp.cmp"),
    ("lamp_trader.3do", "trader.cmp"),
    ("lamp_monk.3do", "monk.cmp"),
    ("lamp_elder.3do", "lampelder.cmp"),
    ("drone_wasp.3do", "hive.cmp"),
    ("drone_moth.3do", "hive.cmp"),
    ("drone_beetle.3do", "hive.cmp"),
    ("drone_lancer.3do", "dronelance.cmp"),
    ("drone_hornet.3do", "hive.cmp"),
    ("drone_carrier.3do", "carrier.cmp"),
    ("drone_spotter.3do", "spotter.cmp"),
    ("drone_mender.3do", "mender.cmp"),
    ("drone_sentinel.3do", "sentinel.cmp"),
    ("drone_queen.3do", "queen.cmp"),
    ("drone_swarmer.3do", "hive.cmp"),
    ("drone_lifter.3do", "lifter.cmp"),
    ("drone_courier.3do", "lifter.cmp"),
    ("drone_husk.3do", "hive.cmp"),
    ("grazer_calf.3do", "grazer.cmp"),
    ("grazer_cow.3do", "grazer.cmp"),
    ("grazer_bull.3do", "grazer.cmp"),
    ("grazer_old.3do", "grazer.cmp"),
    ("fen_stalker.3do", "stalker.cmp"),
    ("fen_wader.3do", "wader.cmp"),
    ("fen_toad.3do", "toad.cmp"),
    ("fen_heron.3do", "heron.cmp"),
    ("fen_hound.3do", "hound.cmp"),
    ("barge_cloud.3do", "cloud.cmp"),
    ("barge_storm.3do", "storm.cmp"),
    ("tower_prism.3do", "prism.cmp"),
    ("tower_beacon.3do", "beacon.cmp"),
    ("tower_spire.3do", "spire.cmp"),
    ("tower_ward.3do", "ward.cmp"),
    ("tower_relay.3do", "relay.cmp"),
    ("tower_ruin.3do", "ruin.cmp"),
    ("tower_mirror.3do", "prism.cmp"),
    ("guard_captain.3do", "captain.cmp"),
    ("guard_pike.3do", "guard.cmp"),
    ("guard_archer.3do", "guard.cmp"),
    ("guard_shield.3do", "guard.cmp"),
    ("guard_herald.3do", "captain.cmp"),
    ("guard_recruit.3do", "guard.cmp"),
    ("guard_veteran.3do", "veteran.cmp"),
    ("guard_marshal.3do", "marshal.cmp"),
    ("guard_scout.3do", "guard.cmp"),
    ("guard_gunner.3do", "gunner.cmp"),
    ("guard_warden.3do", "warden.cmp"),
    ("relic_orb.3do", "orb.cmp"),
    ("relic_idol.3do", "idol.cmp"),
)

# The viewer's twelve groups of consecutive rows: (title, first row, number of rows).
GROUPS = (
    ("Vell Rangers", 0, 9),
    ("Skarrow Beasts", 9, 3),
    ("Shoal Singers", 12, 2),
    ("Cog Striders", 14, 4),
    ("Sand Rovers", 18, 6),
    ("Lamplight Folk", 24, 7),
    ("Hive Drones", 31, 14),
    ("Grazers and Fen Creatures", 45, 9),
    ("Cloud Barges", 54, 2),
    ("Prism Towers", 56, 7),
    ("Ironbound Guard", 63, 11),
    ("Old Relics", 74, 2),
)


def group_models(title):
    """The model file names of the catalogue group of that title, in row order."""
    for name, first, count in GROUPS:
        if name == title:
            return [model for model, _ in CATALOGUE[first:first + count]]
    return []


_COLORMAP_OF = {model.lower(): colormap for model, colormap in CATALOGUE}


def catalogue_colormap(model_file_name):
    """The colormap file name the catalogue gives the model, or None. The game's file names
    are matched without regard to case, as its own system matches them."""
    return _COLORMAP_OF.get(model_file_name.lower())
