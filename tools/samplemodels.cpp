/*
 * Builds the sample set in memory: a model for each catalogue row, then the material images those
 * models name, then the colormaps the rows name. makeSampleFiles drives it; makeSampleModel finds
 * the row's group and calls that group's builder, which grows a tree of nodes and their meshes
 * through a Rig. Materials and colormaps are tied to models by file name alone, looked up in two
 * tables, and a name missing from its table throws. In the models z is up, y points forward and x
 * to the figure's right. Nothing depends on time or chance, so the same catalogue gives the same
 * files.
 */
#include "samplemodels.h"

#include <cmath>
#include <set>
#include <stdexcept>

#include "catalogue.h"
#include "gamebytes.h"
#include "patterns.h"
#include "shapes.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Materials: every image the models use, by file name. A name stays within 24 characters so
// that "models/" and the name fit the viewer's 31-character paths.

struct MaterialRecipe {
    // The key by which models refer to the image. Rig::skin and makeSampleFiles both find the
    // recipe through it, so renaming an entry means renaming its uses in the builders too.
    const char *name;
    int width, height;
    // Called on a fresh image of the size above, which starts out as grey shade 8 throughout. The
    // table's lambdas capture nothing, and that is what lets them convert to a plain function
    // pointer; a painter that needs a parameter has to have it written into its lambda.
    void (*paint)(IndexImage &img);
};

// Where a recipe calls several painters their order counts, since the later one draws over the
// earlier: a base pattern comes first, then bands, emblems or windows. rel_face.mat recolours last
// because the hair it turns to stone has to be painted before it can be replaced. Row 0 is the
// bottom of an image, so a band at rows 4 to 10 lies near the lower edge. The trailing numbers
// given to the fill, grain and fur painters are noise seeds, which keep images of the same ramp
// from looking alike.
const MaterialRecipe materialRecipes[] = {
    // Vell Rangers
    {"rgr_coat.mat", 64, 64,
     [](IndexImage &i) { paintStripes(i, primary, secondary, 16, true, 9); paintBand(i, dark, 6, 4, 10); }},
    {"rgr_trousers.mat", 32, 32, [](IndexImage &i) { paintChecks(i, cloth, secondary, 8, 8); }},
    {"rgr_face.mat", 64, 64, [](IndexImage &i) { paintFace(i, skin, glow, false); }},
    {"rgr_beard.mat", 64, 64, [](IndexImage &i) { paintFace(i, skin, glow, true); }},
    {"rgr_boots.mat", 32, 32,
     [](IndexImage &i) { paintFill(i, dark, 7, 1, 11); paintBand(i, wood, 9, 24, 30); }},
    {"rgr_hat.mat", 32, 32,
     [](IndexImage &i) { paintFill(i, wood, 8, 1, 12); paintBand(i, accent, 10, 4, 10); }},
    {"rgr_wood.mat", 32, 64, [](IndexImage &i) { paintGrain(i, wood, 21); }},
    {"rgr_metal.mat", 32, 32, [](IndexImage &i) { paintPlates(i, metal, 16, 10); }},
    {"rgr_cape.mat", 64, 64,
     [](IndexImage &i) { paintStripes(i, cloth, accent, 32, false, 8); paintTatters(i, 8); }},
    // Skarrow Beasts
    {"skr_hide.mat", 64, 64, [](IndexImage &i) { paintFur(i, hair, 41); }},
    {"skr_belly.mat", 64, 64, [](IndexImage &i) { paintScales(i, primary, dark, 8); }},
    {"skr_head.mat", 64, 64, [](IndexImage &i) { paintFace(i, hair, glow, false); }},
    {"skr_horn.mat", 32, 32,
     [](IndexImage &i) { paintFill(i, bone, 11, 2, 44); paintBand(i, dark, 9, 28, 32); }},
    {"skr_claw.mat", 32, 32, [](IndexImage &i) { paintFill(i, dark, 5, 1, 43); }},
    // Shoal Singers
    {"shl_scales.mat", 64, 64, [](IndexImage &i) { paintScales(i, primary, secondary, 8); }},
    {"shl_fin.mat", 64, 32, [](IndexImage &i) { paintGrille(i, accent, 3, 5, true); }},
    {"shl_face.mat", 64, 64, [](IndexImage &i) { paintFace(i, primary, glow, false); }},
    {"shl_belly.mat", 32, 32, [](IndexImage &i) { paintStripes(i, bone, secondary, 8, false, 11); }},
    {"shl_shell.mat", 32, 32, [](IndexImage &i) { paintRings(i, accent, bone, 4); }},
    // Cog Striders
    {"std_hull.mat", 64, 64, [](IndexImage &i) { paintPlates(i, primary, 16, 9); }},
    {"std_visor.mat", 64, 64, [](IndexImage &i) { paintVisor(i, primary, 30, 44, 48); }},
    {"std_joint.mat", 32, 32, [](IndexImage &i) { paintChecks(i, metal, dark, 8, 9); }},
    {"std_leg.mat", 32, 64, [](IndexImage &i) { paintPlates(i, metal, 16, 8); }},
    {"std_gun.mat", 32, 32, [](IndexImage &i) { paintRings(i, dark, metal, 3); }},
    {"std_hazard.mat", 32, 32, [](IndexImage &i) { paintStripes(i, accent, dark, 8, true, 10); }},
    {"std_pilot.mat", 32, 32, [](IndexImage &i) { paintFace(i, skin, glow, false); }},
    // Sand Rovers
    {"rov_body.mat", 64, 64,
     [](IndexImage &i) { paintPlates(i, primary, 16, 9); paintBand(i, accent, 10, 40, 46); }},
    {"rov_grille.mat", 64, 32, [](IndexImage &i) { paintGrille(i, metal, 3, 4, true); }},
    {"rov_tyre.mat", 64, 32, [](IndexImage &i) { paintRings(i, dark, grey, 3); }},
    {"rov_engine.mat", 32, 32, [](IndexImage &i) { paintChecks(i, dark, rust, 4, 6); }},
    {"rov_canvas.mat", 64, 64, [](IndexImage &i) { paintStripes(i, cloth, secondary, 16, true, 10); }},
    {"rov_glass.mat", 64, 32,
     [](IndexImage &i) { paintFill(i, glass, 9, 1, 51); paintWindows(i, glass, 2, 1); }},
    {"rov_rust.mat", 32, 32, [](IndexImage &i) { paintFill(i, rust, 8, 3, 52); }},
    // Lamplight Folk
    {"lmp_robe.mat", 64, 64,
     [](IndexImage &i) { paintStripes(i, cloth, secondary, 12, true, 9); paintBand(i, accent, 10, 2, 8); }},
    {"lmp_hood.mat", 32, 32, [](IndexImage &i) { paintFill(i, primary, 8, 1, 61); }},
    {"lmp_face.mat", 64, 64, [](IndexImage &i) { paintFace(i, skin, glow, false); }},
    {"lmp_beard.mat", 64, 64, [](IndexImage &i) { paintFace(i, skin, glow, true); }},
    {"lmp_cage.mat", 32, 32, [](IndexImage &i) { paintGrille(i, metal, 2, 4, true); }},
    {"lmp_flame.mat", 32, 32, [](IndexImage &i) { paintFill(i, glow, 12, 3, 62); }},
    {"lmp_wood.mat", 32, 64, [](IndexImage &i) { paintGrain(i, wood, 63); }},
    {"lmp_metal.mat", 32, 32, [](IndexImage &i) { paintPlates(i, metal, 16, 9); }},
    // Hive Drones
    {"drn_shell.mat", 64, 64, [](IndexImage &i) { paintScales(i, primary, secondary, 16); }},
    {"drn_band.mat", 64, 32, [](IndexImage &i) { paintStripes(i, accent, dark, 8, false, 10); }},
    {"drn_wing.mat", 64, 64, [](IndexImage &i) { paintHoneycomb(i, glass, 8); }},
    {"drn_eye.mat", 32, 32, [](IndexImage &i) { paintRings(i, glow, dark, 3); }},
    {"drn_leg.mat", 32, 32, [](IndexImage &i) { paintStripes(i, metal, dark, 8, false, 8); }},
    {"drn_pod.mat", 64, 64,
     [](IndexImage &i) { paintPlates(i, secondary, 16, 9); paintEmblem(i, accent, 11); }},
    // Grazers and Fen Creatures
    {"grz_hide.mat", 64, 64, [](IndexImage &i) { paintFur(i, hair, 71); paintPatches(i, bone, 12, 72); }},
    {"grz_head.mat", 64, 64, [](IndexImage &i) { paintFace(i, hair, dark, false); }},
    {"grz_horn.mat", 32, 32,
     [](IndexImage &i) { paintFill(i, bone, 12, 2, 77); paintBand(i, dark, 8, 28, 32); }},
    {"grz_hoof.mat", 32, 32, [](IndexImage &i) { paintFill(i, dark, 4, 1, 73); }},
    {"fen_skin.mat", 64, 64, [](IndexImage &i) { paintScales(i, foliage, primary, 8); }},
    {"fen_fur.mat", 64, 64, [](IndexImage &i) { paintFur(i, primary, 74); }},
    {"fen_head.mat", 64, 64, [](IndexImage &i) { paintFace(i, primary, glow, false); }},
    {"fen_feather.mat", 64, 64, [](IndexImage &i) { paintStripes(i, primary, secondary, 6, false, 10); }},
    {"fen_beak.mat", 32, 32, [](IndexImage &i) { paintFill(i, accent, 10, 2, 78); }},
    {"fen_eye.mat", 32, 32, [](IndexImage &i) { paintRings(i, glow, dark, 4); }},
    {"fen_claw.mat", 32, 32, [](IndexImage &i) { paintFill(i, dark, 5, 1, 76); }},
    // Cloud Barges
    {"brg_envelope.mat", 128, 64,
     [](IndexImage &i) {
         // The stripes go down first and the accent band is laid over them, at rows 28 to 36 of
         // 64, so that it rings the envelope about its middle.
         paintStripes(i, primary, secondary, 16, true, 10);
         paintBand(i, accent, 10, 28, 36);
     }},
    {"brg_gondola.mat", 64, 32, [](IndexImage &i) { paintGrain(i, wood, 81); }},
    {"brg_window.mat", 64, 32, [](IndexImage &i) { paintGrain(i, wood, 82); paintWindows(i, glow, 4, 1); }},
    {"brg_fin.mat", 32, 32, [](IndexImage &i) { paintGrille(i, secondary, 3, 3, false); }},
    {"brg_rope.mat", 32, 32, [](IndexImage &i) { paintStripes(i, bone, wood, 4, false, 9); }},
    {"brg_metal.mat", 32, 32, [](IndexImage &i) { paintPlates(i, metal, 16, 9); }},
    // Prism Towers
    {"twr_brick.mat", 64, 64, [](IndexImage &i) { paintBricks(i, stone, 16, 8); }},
    {"twr_window.mat", 64, 32,
     [](IndexImage &i) { paintBricks(i, stone, 16, 8); paintWindows(i, glow, 4, 1); }},
    {"twr_roof.mat", 64, 64, [](IndexImage &i) { paintScales(i, primary, dark, 8); }},
    {"twr_crystal.mat", 32, 32, [](IndexImage &i) { paintFill(i, glow, 11, 3, 91); }},
    {"twr_rail.mat", 64, 16, [](IndexImage &i) { paintGrille(i, metal, 2, 4, true); }},
    {"twr_metal.mat", 32, 32,
     [](IndexImage &i) { paintPlates(i, metal, 16, 10); paintEmblem(i, accent, 11); }},
    // Ironbound Guard
    {"grd_armour.mat", 64, 64, [](IndexImage &i) { paintPlates(i, metal, 16, 10); }},
    {"grd_helm.mat", 64, 64, [](IndexImage &i) { paintVisor(i, metal, 32, 40, 20); }},
    {"grd_tabard.mat", 64, 64,
     [](IndexImage &i) { paintStripes(i, primary, accent, 32, true, 9); paintEmblem(i, accent, 12); }},
    {"grd_face.mat", 64, 64, [](IndexImage &i) { paintFace(i, skin, dark, false); }},
    {"grd_leather.mat", 32, 32, [](IndexImage &i) { paintFill(i, dark, 7, 1, 101); }},
    {"grd_shield.mat", 64, 64,
     [](IndexImage &i) { paintChecks(i, primary, secondary, 32, 9); paintEmblem(i, accent, 12); }},
    {"grd_wood.mat", 32, 64, [](IndexImage &i) { paintGrain(i, wood, 102); }},
    {"grd_plume.mat", 32, 32, [](IndexImage &i) { paintFur(i, accent, 103); }},
    // Old Relics
    {"rel_stone.mat", 64, 64, [](IndexImage &i) { paintBricks(i, stone, 32, 16); }},
    {"rel_carved.mat", 64, 64,
     [](IndexImage &i) { paintFill(i, stone, 9, 2, 112); paintBand(i, stone, 6, 30, 33);
                                              paintBand(i, accent, 9, 58, 61); }},
    {"rel_gold.mat", 32, 32, [](IndexImage &i) { paintPlates(i, accent, 16, 10); }},
    {"rel_orb.mat", 64, 64, [](IndexImage &i) { paintRings(i, glow, primary, 4); }},
    {"rel_ring.mat", 64, 16, [](IndexImage &i) { paintGrille(i, accent, 2, 3, true); }},
    {"rel_face.mat", 64, 64,
     [](IndexImage &i) { paintFace(i, stone, glow, false); paintRecolour(i, hair, stone); }},
};

// Linear search by content, returning a reference into the static table, so the result stays valid
// for the whole run. An unknown name is a mistake in a builder and throws std::logic_error.
// Rig::skin calls this before it records a material, so a misspelt name stops the run while the
// model is being built and never reaches a file.
const MaterialRecipe &findMaterial(const std::string &name)
{
    for (const MaterialRecipe &m : materialRecipes)
        if (name == m.name)
            return m;
    throw std::logic_error("unknown sample material " + name);
}

// ---------------------------------------------------------------------------------------------
// Colormaps: the colours of a catalogue colormap, by file name. Ramps not given here take the
// defaults below; skin and hair tones are picked from the name so that rows sharing materials
// still differ where their colormaps do.

struct ColormapRecipe {
    // Compared with the colormap names of the catalogue, and also hashed by makeColormap: renaming
    // a colormap can change its skin, hair, metal and cloth tones even when the four colours below
    // stay the same.
    const char *name;
    // Colours as 0xRRGGBB. The table fills them by position, in this order, so a colour inserted
    // in the middle would shift the ones after it without a compile error.
    uint32_t primary, secondary, accent, glow;
};

// One row for each colormap the catalogue may name. A catalogue name without a row makes
// makeSampleFiles throw, whereas a row that no catalogue entry uses is never looked up and
// produces no file.
const ColormapRecipe colormapRecipes[] = {
    {"vell.cmp", 0x3f6b35, 0x8a6a3c, 0xc8a040, 0x60c0ff},
    {"oska.cmp", 0x5a3f6b, 0x4a4a4a, 0xd05050, 0x90ff90},
    {"ranger.cmp", 0x4d6b3a, 0x6b5535, 0xb0b040, 0x60c0ff},
    {"ysolde.cmp", 0x7a2f3a, 0xc0a070, 0xe0d060, 0xa0e0ff},
    {"elder.cmp", 0x707070, 0x5a4a6a, 0xd0d0d0, 0xffe080},
    {"skarrow.cmp", 0x7a6040, 0x4a3a2a, 0xd0c090, 0xffa020},
    {"matron.cmp", 0x5a4a60, 0x30283a, 0xe0d0e0, 0xff4040},
    {"shoal.cmp", 0x2f8a8a, 0x206060, 0xe07050, 0xc0ffff},
    {"strider.cmp", 0x8a8a30, 0x505050, 0xe0a020, 0x40ff80},
    {"heavy.cmp", 0x6a2a20, 0x404040, 0xe0e020, 0xff6020},
    {"scout.cmp", 0x507a90, 0x606060, 0xffffff, 0x40e0ff},
    {"dune.cmp", 0xc09050, 0x806040, 0x303030, 0xffe0a0},
    {"salt.cmp", 0xe0e0d8, 0x8090a0, 0x3070c0, 0xa0e0ff},
    {"hauler.cmp", 0xc05020, 0x505050, 0xf0d020, 0xffe080},
    {"lancer.cmp", 0x3a5a8a, 0x303840, 0xe04040, 0x80c0ff},
    {"nomad.cmp", 0x8a5a3a, 0xa03030, 0x30a0a0, 0xffc060},
    {"rust.cmp", 0x7a4a30, 0x4a3a30, 0x605040, 0x806040},
    {"lamp.cmp", 0x6a4a8a, 0x3a3a6a, 0xe0c040, 0xffd040},
    {"smith.cmp", 0x5a3a2a, 0x404040, 0xff8030, 0xff8020},
    {"trader.cmp", 0x3a7a5a, 0xa08030, 0xe04080, 0xffe060},
    {"monk.cmp", 0xc07020, 0x8a4010, 0xf0e0a0, 0xfff0c0},
    {"lampelder.cmp", 0x505080, 0x808090, 0xe0e0f0, 0xa0d0ff},
    {"hive.cmp", 0xd0a020, 0x303030, 0xe03030, 0x80ff40},
    {"dronelance.cmp", 0x2060c0, 0x202030, 0xe0e0e0, 0xff4040},
    {"carrier.cmp", 0x40904a, 0x303830, 0xe0a020, 0x80ffff},
    {"spotter.cmp", 0xa0a0b0, 0x404050, 0x30c0ff, 0xff3030},
    {"mender.cmp", 0xe0e0e0, 0x50a050, 0xe03030, 0x60ff60},
    {"sentinel.cmp", 0x505860, 0x202428, 0xc04020, 0xff2020},
    {"queen.cmp", 0x8a2080, 0x301030, 0xf0c030, 0xffa0ff},
    {"lifter.cmp", 0xe08020, 0x404040, 0x2040a0, 0xffff80},
    {"grazer.cmp", 0x806040, 0x604030, 0xe0d0b0, 0x202020},
    {"stalker.cmp", 0x3a4a3a, 0x202a20, 0xa0a050, 0xffd000},
    {"wader.cmp", 0x90a0b0, 0x506070, 0xe08040, 0xffe060},
    {"toad.cmp", 0x6a8a30, 0x8a6a30, 0xe0c040, 0xffa000},
    {"heron.cmp", 0xd0d8e0, 0x404850, 0xf0b030, 0xffe040},
    {"hound.cmp", 0x6a5040, 0x3a2a20, 0xd0b090, 0xffc040},
    {"cloud.cmp", 0xf0f0f0, 0x6090d0, 0xe0b040, 0xffe080},
    {"storm.cmp", 0x404858, 0x202830, 0x8080ff, 0xc0c0ff},
    {"prism.cmp", 0x6040a0, 0x404040, 0xe0e0ff, 0xc080ff},
    {"beacon.cmp", 0xa03020, 0x404040, 0xffffff, 0xffe040},
    {"spire.cmp", 0x304a80, 0x404050, 0xe0e0e0, 0x80ffff},
    {"ward.cmp", 0x307050, 0x304040, 0xd0e0a0, 0x60ffa0},
    {"relay.cmp", 0x808890, 0x404040, 0xe04040, 0x40ff40},
    {"ruin.cmp", 0x5a5040, 0x3a3a30, 0x706050, 0x8080a0},
    {"captain.cmp", 0x203a80, 0x505560, 0xf0d040, 0x80c0ff},
    {"guard.cmp", 0x802020, 0x505560, 0xe0e0e0, 0x80c0ff},
    {"veteran.cmp", 0x404a30, 0x4a4a40, 0xa08040, 0xffa040},
    {"marshal.cmp", 0x602060, 0x606878, 0xf0f0f0, 0xffe0ff},
    {"gunner.cmp", 0x505020, 0x404040, 0xff8020, 0xffa020},
    {"warden.cmp", 0x204a4a, 0x303838, 0xc0c0a0, 0xffe060},
    {"orb.cmp", 0x3040a0, 0x202040, 0xe0c040, 0x80e0ff},
    {"idol.cmp", 0x406040, 0x303030, 0xd0a030, 0xff4020},
};

// Completes the four colours of a recipe to the sixteen base colours of a palette. The tones that
// are not given come from a hash of the name, so they look varied from one colormap to the next
// but are the same on every run.
std::array<colour, 256> makeColormap(const ColormapRecipe &recipe)
{
    // One hash serves four choices. Each takes its remainder after a different shift (0, 4, 8 and
    // 12 bits), so that skin, hair, metal and cloth do not simply change in step with one another.
    uint32_t h = hashName(recipe.name);
    const uint32_t skins[] = {0xe0b090, 0xc08a60, 0x9a6a48, 0x704830, 0xd8a888, 0x80a070};
    const uint32_t hairs[] = {0x403020, 0x806030, 0xc0a060, 0x202020, 0xa04020, 0xd0d0d0, 0x605040};
    // The entries are positional and have to follow enum Ramp, from grey to cloth; two swapped
    // lines would give, say, wood the colour of glass in every material. The stepped tones stay
    // within their colour channels: metal is 0x9098a8, 0x98a0b0 or 0xa0a8b8, and cloth goes at
    // most to 0x4a5a7a + 3 * 0x100800 = 0x7a727a.
    RampColours ramps = {
        0xa0a0a0,                       // grey
        recipe.primary, recipe.secondary, recipe.accent,
        skins[h % 6],                   // skin
        0x9098a8 + (h >> 8) % 3 * 0x080808,  // metal
        0x3a3028,                       // dark
        recipe.glow,
        hairs[(h >> 4) % 7],            // hair
        0x8a6038,                       // wood
        0x70a0c0,                       // glass
        0x989080,                       // stone
        0xa05a30,                       // rust
        0xe0d8c0,                       // bone
        0x508a40,                       // foliage
        0x4a5a7a + (h >> 12) % 4 * 0x100800,  // cloth
    };
    return makePallette(ramps);
}

// ---------------------------------------------------------------------------------------------
// Building a model: nodes in a first-child / next-sibling tree, each node's mesh made of solids.

const vertex origin = {0, 0, 0};

// Grows one ModelDesc step by step. Nodes are handled by their index in model.nodes, which stays
// right while the list grows; a reference from mesh() may not survive the creation of another
// mesh, so builders use it up before they ask for a new one. In the links between nodes, meshes
// and materials -1 stands for none. The finished model is taken out of the public member at the
// end.
struct Rig {
    ModelDesc model;

    explicit Rig(const std::string &name) { model.name = name; }

    // A node under parent (-1: a top-level node, after node 0 in its sibling chain), placed at
    // position in its parent's frame, turned by yaw (about z), pitch (about x) and roll (about y);
    // its own mesh is moved by pivot inside that frame. Returns its position in the node list.
    int node(int parent, const std::string &name, vertex position, float yaw = 0, float pitch = 0,
             float roll = 0, vertex pivot = origin)
    {
        // Angles are in degrees. The new node is linked into the tree before it is added to the
        // list, which works because its index is already known: it is the present size of the
        // list.
        NodeDesc n;
        n.name = name;
        n.position = position;
        n.yaw = yaw;
        n.pitch = pitch;
        n.roll = roll;
        n.pivot = pivot;
        n.parentId = parent;
        int id = int(model.nodes.size());
        // Top-level nodes hang together as siblings of node 0. The very first node has nothing to
        // be linked to, so with parent -1 and id 0 neither branch runs.
        if (parent == -1 && id > 0)
            lastOfChain(0) = id;
        else if (parent != -1) {
            // The parent points only at its first child, and later children are appended to that
            // child's sibling chain, so they keep the order of creation. If node 0 gets children 1
            // and then 4, its childId becomes 1 and node 1's siblingId becomes 4. The reference p
            // is used up before push_back below, which may move the list and leave it dangling.
            NodeDesc &p = model.nodes[size_t(parent)];
            if (p.childId == -1)
                p.childId = id;
            else
                lastOfChain(p.childId) = id;
        }
        model.nodes.push_back(n);
        return id;
    }

    // The mesh of a node, made on first use.
    MeshDesc &mesh(int node)
    {
        // A node for which this is never called keeps meshId -1 and acts as a bare joint, such as
        // the barge's rigging or the rover's hitch. Repeated calls return the same mesh, which is
        // how several shapes with different materials are gathered on one node.
        NodeDesc &n = model.nodes[size_t(node)];
        if (n.meshId == -1) {
            n.meshId = int32_t(model.meshes.size());
            model.meshes.emplace_back();
            model.meshes.back().name = n.name;
        }
        return model.meshes[size_t(n.meshId)];
    }

    // The skin of a material, which joins the model's list on first use.
    Skin skin(const std::string &material, float repeatU = 1, float repeatV = 1)
    {
        // The lookup comes first, so an unknown material throws before the model's list is
        // touched. The returned index counts within this model's own list and means nothing in
        // another Rig; makeIdol has to translate such indices when it moves meshes across.
        const MaterialRecipe &recipe = findMaterial(material);
        int32_t index = -1;
        for (size_t i = 0; i < model.materials.size(); i++)
            if (model.materials[i] == material)
                index = int32_t(i);
        // A name is appended only when the search found none, so the list holds no duplicates. It
        // is in order of first use, and makeSampleFiles later writes the images in the order in
        // which it meets them in these lists.
        if (index == -1) {
            index = int32_t(model.materials.size());
            model.materials.push_back(material);
        }
        Skin s;
        s.material = index;
        // The pixel size travels with the skin to the shape builders, so a size changed in the
        // recipe table needs no change in the models.
        s.width = float(recipe.width);
        s.height = float(recipe.height);
        s.repeatU = repeatU;
        s.repeatV = repeatV;
        return s;
    }

private:
    // Follows the chain from first to the node whose siblingId is still -1 and returns a reference
    // to that very field, so that assigning to the result appends a node. The reference points
    // into model.nodes and has to be used before the list grows, as node() does.
    int32_t &lastOfChain(int first)
    {
        int i = first;
        while (model.nodes[size_t(i)].siblingId != -1)
            i = model.nodes[size_t(i)].siblingId;
        return model.nodes[size_t(i)].siblingId;
    }
};

// A limb hanging from its joint along -z: the node sits at the joint, its mesh is a tapered
// cylinder moved down by half its length through the pivot, and the next joint is at -length.
int addLimb(Rig &rig, int parent, const std::string &name, vertex joint, float length, float radius0,
            float radius1, const Skin &skin, float yaw, float pitch, float roll, bool ball = true,
            int sides = 6)
{
    // The mesh is built centred on its own origin and the pivot lowers it by half a length. For a
    // length of 0.16 the cylinder runs from -0.08 to 0.08 in the mesh and from -0.16 to 0 in the
    // node's frame, so turning the node swings the limb about its upper end. radius1 is passed
    // first because the cylinder starts at the lower end.
    int n = rig.node(parent, name, joint, yaw, pitch, roll, {0, 0, -length / 2});
    MeshDesc &m = rig.mesh(n);
    addCylinder(m, skin, {0, 0, -length / 2}, Axis::z, length, radius1, radius0, sides);
    // In the mesh +length / 2 is the upper end, which the pivot puts exactly on the joint. At 1.1
    // times the limb's radius the ball covers the gap that opens when two limbs meet at an angle.
    // Lower limbs mostly pass false, since they start inside the end of the limb above.
    if (ball)
        addSphere(m, skin, {0, 0, length / 2}, {radius0 * 1.1f, radius0 * 1.1f, radius0 * 1.1f}, 6, 2);
    return n;
}

// ---------------------------------------------------------------------------------------------
// People: rangers, lamplight folk, guards and the idol share one body plan.

struct HumanLook {
    // Factors on a figure about one unit tall. At height 1 and without lean the hips are at 0.47,
    // the torso starts 0.03 higher and is 0.3 long, and the head's centre lies 0.116 above that
    // with a radius of 0.085, which puts the crown at about 1.0. Height scales the vertical
    // measures, girth the widths.
    float height = 1, girth = 1, headSize = 1;
    // The defaults are the rangers' images. A builder for another people has to replace all five,
    // or a ranger material finds its way into its models and their material lists.
    std::string coat = "rgr_coat.mat", legs = "rgr_trousers.mat", face = "rgr_face.mat",
                boots = "rgr_boots.mat", hands = "rgr_face.mat";
    // Angles in degrees. armSpread and stride are mirrored between the sides by buildHuman, while
    // elbow applies to both arms alike.
    float armSpread = 8, elbow = 18, stride = 6, headTurn = 6, lean = 0;
    float rightSwing = 4, leftSwing = -4;  // pitch of each upper arm
    std::string robe;  // a long robe over the legs when set
};

// What buildHuman hands back for hanging things on the figure: node indices within the Rig it was
// given, and the scaled measures from which hats, capes and packs work out their places. The
// member s is the height factor of the look.
struct Human {
    int hips, torso, head, rightHand, leftHand, rightForearm, leftForearm;
    float s, headRadius, torsoHeight, torsoWidth;
};

// Builds the shared body from the hips outward: torso and thighs hang on the hips, head and arms
// on the torso, so a lean carries head and arms along but leaves the legs alone. The hips have to
// remain the first node created and the sole top-level one, because makeIdol takes the first node
// of the figure as its root when it grafts the body.
Human buildHuman(Rig &rig, const HumanLook &look)
{
    Human h;
    float s = look.height, g = look.girth;
    h.s = s;
    float foot = 0.04f * s, shin = 0.21f * s, thigh = 0.22f * s;
    float hipZ = foot + shin + thigh;
    // All five skins are fetched before any shape is made, so the model's material list begins
    // with coat, legs, boots, face and hands in that order, names that repeat being listed once.
    // Moving these lines changes the material indices in the written file.
    Skin coat = rig.skin(look.coat), legs = rig.skin(look.legs), boots = rig.skin(look.boots);
    Skin face = rig.skin(look.face), hands = rig.skin(look.hands);

    h.hips = rig.node(-1, "hips", {0, 0, hipZ});
    addBox(rig.mesh(h.hips), legs, origin, {0.2f * g, 0.12f * g, 0.09f * s});
    // The robe starts 0.03 above the ground and overlaps the waist: at height 1 it runs from -0.44
    // to 0.05 about the hips, a length of 0.49. It hangs on the hips, so it follows neither the
    // stride nor the lean.
    if (!look.robe.empty())
        addCylinder(rig.mesh(h.hips), rig.skin(look.robe), {0, 0, -hipZ + 0.03f * s}, Axis::z,
                    hipZ + 0.02f * s, 0.19f * g, 0.12f * g, 12);

    h.torsoHeight = 0.3f * s;
    h.torsoWidth = 0.24f * g;
    h.torso = rig.node(h.hips, "torso", {0, 0, 0.03f * s}, 0, look.lean, 0, {0, 0, h.torsoHeight / 2});
    addBox(rig.mesh(h.torso), coat, origin, {h.torsoWidth, 0.14f * g, h.torsoHeight});

    h.headRadius = 0.085f * s * look.headSize;
    // The head takes back six tenths of the lean, so that a bent figure does not stare along its
    // chest: with a lean of 14 the head gets -8.4 and keeps 5.6 degrees of tilt. Its node sits at
    // the top of the torso, so the neck is modelled as part of the head and turns with it.
    h.head = rig.node(h.torso, "head", {0, 0, h.torsoHeight}, look.headTurn, -look.lean * 0.6f, 0);
    MeshDesc &headMesh = rig.mesh(h.head);
    addCylinder(headMesh, hands, origin, Axis::z, 0.04f * s, 0.035f * g, 0.035f * g, 8);
    addSphere(headMesh, face, {0, 0, 0.035f * s + h.headRadius * 0.95f},
              {h.headRadius * 0.9f, h.headRadius, h.headRadius}, 10, 6);

    // The left side is built first and then the right, with x positive on the right. Yaw and roll
    // are multiplied by side to mirror a pose; pitch swings both sides the same way and is
    // therefore given a separate value for each arm, or the opposite sign for each leg.
    for (int side = -1; side <= 1; side += 2) {
        const char *which = side > 0 ? "right" : "left";
        float shoulderX = side * (h.torsoWidth / 2 + 0.03f * s);
        float swing = side > 0 ? look.rightSwing : look.leftSwing;
        int upper = addLimb(rig, h.torso, std::string(which) + "_arm", {shoulderX, 0, 0.27f * s}, 0.16f * s,
                            0.034f * g, 0.03f * g, coat, 0, swing, -side * look.armSpread);
        // The forearm starts at the end of the upper arm, so the 0.16 here has to match the length
        // passed for the arm above; the same holds for 0.15 and the hand below. The elbow angle is
        // counted from the upper arm, not from the torso.
        int fore = addLimb(rig, upper, std::string(which) + "_forearm", {0, 0, -0.16f * s}, 0.15f * s,
                           0.03f * g, 0.026f * g, coat, 0, look.elbow, 0, false);
        int hand =
            rig.node(fore, std::string(which) + "_hand", {0, 0, -0.15f * s}, 0, 0, 0, {0, 0, -0.03f * s});
        addSphere(rig.mesh(hand), hands, origin, {0.026f * g, 0.03f * g, 0.038f * s}, 6, 3);
        (side > 0 ? h.rightHand : h.leftHand) = hand;
        (side > 0 ? h.rightForearm : h.leftForearm) = fore;

        // The sign of side sends one leg forward and the other back by the same angle, and a
        // stride of 0 leaves the legs side by side.
        float stride = side * look.stride;
        int upperLeg = addLimb(rig, h.hips, std::string(which) + "_thigh", {side * 0.06f * g, 0, -0.02f * s},
                               thigh, 0.05f * g, 0.04f * g, legs, 0, stride, -side * 2.0f);
        // Shin and foot each take back half of the thigh's swing, so the sole ends level whatever
        // the stride: with a stride of 6 the pitches are 6, -3 and -3, which add up to 0. Changing
        // one of the halves tips the foot.
        int lowerLeg = addLimb(rig, upperLeg, std::string(which) + "_shin", {0, 0, -thigh}, shin, 0.04f * g,
                               0.034f * g, boots, 0, -stride * 0.5f, 0, false);
        int footNode = rig.node(lowerLeg, std::string(which) + "_foot", {0, 0, -shin}, side * 6.0f,
                                -stride * 0.5f, side * 2.0f, {0, 0.025f * s, -foot / 2});
        addBox(rig.mesh(footNode), boots, origin, {0.075f * g, 0.15f * s, foot});
    }
    return h;
}

// Things people hold and wear.

void addStaff(Rig &rig, int hand, float length, const std::string &wood, const std::string &top)
{
    // The pivot puts the grip at three quarters of the staff's length: for a length of 0.62 it
    // reaches from 0.465 below the hand's hold to 0.155 above it. The top is placed at length *
    // 0.25 to meet that upper end, so both uses of the quarter have to change together.
    int staff = rig.node(hand, "staff", {0, 0, -0.03f}, 0, -18, 0, {0, 0, -length * 0.25f});
    addCylinder(rig.mesh(staff), rig.skin(wood), {0, 0, -length / 2}, Axis::z, length, 0.012f, 0.012f, 6);
    if (!top.empty()) {
        int head = rig.node(staff, "staff_top", {0, 0, length * 0.25f}, 20, 0, 0);
        addSphere(rig.mesh(head), rig.skin(top), origin, {0.03f, 0.03f, 0.04f}, 8, 4);
    }
}

// An axe and a blade share the grip's lower end at -0.06 but use length differently. For an axe it
// is the length of the shaft, with the head centred 0.02 below the shaft's end. For a blade the
// grip is always 0.08 long and ends at 0.02, where the blade of the given length begins; a length
// of 0.14 reaches from 0.02 to 0.16.
void addBladeWeapon(Rig &rig, int hand, float length, const std::string &grip, const std::string &blade,
                    bool axe)
{
    int weapon = rig.node(hand, axe ? "axe" : "blade", {0, 0.02f, -0.02f}, 0, 80, 0);
    MeshDesc &m = rig.mesh(weapon);
    addCylinder(m, rig.skin(grip), {0, 0, -0.06f}, Axis::z, axe ? length : 0.08f, 0.012f, 0.012f, 6);
    if (axe)
        addBox(m, rig.skin(blade), {0.04f, 0, length - 0.08f}, {0.07f, 0.012f, 0.09f});
    else
        addBox(m, rig.skin(blade), {0, 0, 0.02f + length / 2}, {0.03f, 0.008f, length});
}

void addBow(Rig &rig, int parent, vertex at, const std::string &wood, float roll)
{
    // A bow as a chain of staves, each bent a little further from the last.
    int grip = rig.node(parent, "bow", at, 90, 0, roll);
    // The grip is 0.08 long and centred on its node, so its ends lie at 0.04 and -0.04, which is
    // where the two halves of the bow start below.
    addCylinder(rig.mesh(grip), rig.skin(wood), {0, 0, -0.04f}, Axis::z, 0.08f, 0.014f, 0.014f, 6);
    // Both halves begin again from the grip. The 14 degrees are relative to the stave before, so
    // the staves stand at 14, 28 and 42 degrees to the grip, with the sign of end bending the two
    // halves alike.
    for (int end = -1; end <= 1; end += 2) {
        int prev = grip;
        vertex joint = {0, 0, end * 0.04f};
        for (int k = 0; k < 3; k++) {
            prev = rig.node(prev, end > 0 ? "bow_upper" : "bow_lower", joint, 0, end * 14.0f, 0,
                            {0, 0, end * 0.04f});
            addCylinder(rig.mesh(prev), rig.skin(wood), {0, 0, -0.04f}, Axis::z, 0.08f, 0.011f - 0.002f * k,
                        0.009f - 0.002f * k, 6);
            // Only the first stave is attached at the grip's end; the later ones start at the far
            // end of a stave, 0.08 from its own joint.
            joint = {0, 0, end * 0.08f};
        }
    }
}

void addHat(Rig &rig, const Human &h, const std::string &mat, int style)
{
    // The hat sits 1.6 head radii above the neck offset, while the head's centre is at 0.95 and
    // its crown at 1.95. It is therefore 0.35 of a radius below the crown, so the head fills it
    // instead of carrying it like a lid. Everything is in head radii, so a large head gets a large
    // hat.
    float r = h.headRadius, top = 0.035f * h.s + r * 1.6f;
    int hat = rig.node(h.head, "hat", {0, 0, top}, 0, -4, 6);
    MeshDesc &m = rig.mesh(hat);
    Skin skin = rig.skin(mat);
    if (style == 0) {  // brimmed hat
        addCylinder(m, skin, {0, 0, 0}, Axis::z, 0.01f, r * 1.9f, r * 1.9f, 12);
        addCylinder(m, skin, {0, 0, 0}, Axis::z, r * 0.8f, r * 0.95f, r * 0.75f, 12);
    } else if (style == 1) {  // pointed hood
        // Starts at 0.9 radii above the neck offset, about the middle of the head, and is a little
        // wider than the head there (1.08 radii), so the hood encloses the upper half.
        addCone(m, skin, {0, 0, -r * 0.7f}, Axis::z, r * 2.2f, r * 1.08f, 12);
    } else {  // cap
        addSphere(m, skin, {0, 0, -r * 0.3f}, {r * 1.0f, r * 1.05f, r * 0.6f}, 10, 4);
    }
}

void addCape(Rig &rig, const Human &h, const std::string &mat, float length)
{
    int cape =
        rig.node(h.torso, "cape", {0, -0.08f * h.s, h.torsoHeight - 0.01f}, 0, -8, 0, {0, 0, -length / 2});
    MeshDesc &m = rig.mesh(cape);
    // The cape is two panels, one facing back and one facing front, so that it can be seen from
    // either side. They are set 0.002 apart because two surfaces in the same plane would compete
    // for the same pixels. The pivot hangs both from the shoulder line, so the pitch swings the
    // lower edge.
    addPanel(m, rig.skin(mat), origin, Facing::back, h.torsoWidth * 1.15f, length);
    addPanel(m, rig.skin(mat), {0, 0.002f, 0}, Facing::front, h.torsoWidth * 1.15f, length);
}

void addPack(Rig &rig, const Human &h, const std::string &mat, vertex size)
{
    // Half the pack's depth is added to the offset, so its front face lies at 0.07 * h.s behind
    // the torso's centre however thick the pack is. With a depth of 0.1 at height 1 the centre is
    // at -0.12.
    int pack = rig.node(h.torso, "pack", {0, -0.07f * h.s - size.y / 2, h.torsoHeight * 0.55f}, 0, 0, 0);
    addBox(rig.mesh(pack), rig.skin(mat), origin, size);
}

// Vell Rangers: woodsfolk in long coats with bows, blades and staves.
ModelDesc makeRanger(const std::string &name, int variant)
{
    Rig rig(name);
    HumanLook look;
    // Both arrays are indexed by the row's place in its group without a check, so they need an
    // entry for every ranger row of the catalogue: nine, for variants 0 to 8.
    const float heights[] = {1.0f, 0.97f, 1.04f, 1.02f, 0.98f, 0.9f, 0.99f, 0.88f, 0.95f};
    const float girths[] = {1.0f, 0.95f, 1.25f, 0.9f, 0.92f, 1.2f, 1.0f, 0.9f, 0.95f};
    look.height = heights[variant];
    look.girth = girths[variant];
    // Gives neighbouring variants quite different turns of the head: 0, 1, 2 and 3 yield -8, -1, 6
    // and -7 degrees. The stride below cycles through 0, 5 and 10.
    look.headTurn = float(variant * 7 % 20) - 8;
    look.stride = float(variant % 3) * 5;
    if (variant == 8) {
        look.face = "rgr_beard.mat";
        look.lean = 14;
        look.elbow = 40;
    }
    if (variant == 4)
        look.robe = "rgr_cape.mat";
    // Everything that shapes the body has to be set in look by now, since buildHuman reads it
    // once. What follows adds clothing and arms to the finished tree, placed by the measures in h.
    Human h = buildHuman(rig, look);
    switch (variant) {
    case 0:
        addHat(rig, h, "rgr_hat.mat", 0);
        // Attached to the torso with a negative y, so this bow is carried on the back and moves
        // with the body; variant 4 passes a hand and holds it instead.
        addBow(rig, h.torso, {0.02f, -0.09f, h.torsoHeight * 0.5f}, "rgr_wood.mat", 35);
        break;
    case 1:
        addHat(rig, h, "rgr_cape.mat", 1);
        addBladeWeapon(rig, h.rightHand, 0.14f, "rgr_wood.mat", "rgr_metal.mat", false);
        addBladeWeapon(rig, h.leftHand, 0.14f, "rgr_wood.mat", "rgr_metal.mat", false);
        break;
    case 2:
        addHat(rig, h, "rgr_hat.mat", 2);
        addBladeWeapon(rig, h.rightHand, 0.3f, "rgr_wood.mat", "rgr_metal.mat", true);
        break;
    case 3:
        addHat(rig, h, "rgr_hat.mat", 0);
        addStaff(rig, h.rightHand, 0.62f, "rgr_wood.mat", "rgr_metal.mat");
        break;
    case 4:
        addCape(rig, h, "rgr_cape.mat", 0.45f);
        addBow(rig, h.leftHand, {0, 0, -0.02f}, "rgr_wood.mat", 0);
        break;
    case 5: addHat(rig, h, "rgr_hat.mat", 2); addPack(rig, h, "rgr_boots.mat", {0.2f, 0.1f, 0.22f}); break;
    case 6: addHat(rig, h, "rgr_cape.mat", 1); addCape(rig, h, "rgr_cape.mat", 0.5f);
            addStaff(rig, h.leftHand, 0.5f, "rgr_wood.mat", "rgr_hat.mat"); break;
    case 7:
        addHat(rig, h, "rgr_hat.mat", 2);
        addBladeWeapon(rig, h.rightHand, 0.1f, "rgr_wood.mat", "rgr_metal.mat", false);
        break;
    // Reached by variant 8, the bearded figure with the lean set up above; its staff is the
    // longest of the group's, at 0.85.
    default:
        addHat(rig, h, "rgr_hat.mat", 1);
        addStaff(rig, h.rightHand, 0.85f, "rgr_wood.mat", "rgr_metal.mat");
        break;
    }
    return rig.model;
}

// Lamplight Folk: small robed people who carry lamps in cages.
void addLamp(Rig &rig, int parent, vertex at, float pole, const std::string &wood)
{
    // The pole starts 0.04 below the hold and ends at pole - 0.04, where the lamp is attached: a
    // pole of 0.7 runs from -0.04 to 0.66. The lamp's pitch of 25 undoes the pole's -25, so the
    // lamp is not tilted along with the pole; the tilt of the hand itself remains.
    int stick = rig.node(parent, "lamp_pole", at, 0, -25, 0, {0, 0, pole / 2 - 0.04f});
    addCylinder(rig.mesh(stick), rig.skin(wood), {0, 0, -pole / 2}, Axis::z, pole, 0.01f, 0.01f, 6);
    int lamp = rig.node(stick, "lamp", {0, 0, pole - 0.04f}, 0, 25, 0, {0, 0, -0.08f});
    MeshDesc &m = rig.mesh(lamp);
    addSphere(m, rig.skin("lmp_flame.mat"), origin, {0.03f, 0.03f, 0.04f}, 8, 4);
    // The cage's image has index-0 slots, which are transparent, so the flame sphere inside shows
    // through. Its wall reaches from -0.05 to 0.05 about the flame, and the metal cone below
    // starts at that upper edge to form the lid.
    addCylinder(m, rig.skin("lmp_cage.mat", 2, 1), {0, 0, -0.05f}, Axis::z, 0.1f, 0.05f, 0.05f, 10, false);
    addCone(m, rig.skin("lmp_metal.mat"), {0, 0, 0.05f}, Axis::z, 0.04f, 0.06f, 10);
}

ModelDesc makeLampFolk(const std::string &name, int variant)
{
    Rig rig(name);
    HumanLook look;
    // Seven entries for variants 0 to 6, read without a check, so a further lamplight row in the
    // catalogue needs a further height here.
    const float heights[] = {0.9f, 0.7f, 0.92f, 0.86f, 0.88f, 0.9f, 0.84f};
    look.height = heights[variant];
    look.girth = variant == 2 ? 1.25f : 1.05f;
    look.headSize = variant == 1 ? 1.25f : 1.1f;
    // Coat, legs, face, hands and boots are all replaced, so that none of the rangers' default
    // images gets into these models. Legs and robe share one image, since the legs are mostly
    // covered.
    look.coat = "lmp_robe.mat";
    look.legs = "lmp_robe.mat";
    look.face = variant == 6 ? "lmp_beard.mat" : "lmp_face.mat";
    look.hands = "lmp_face.mat";
    look.boots = "lmp_hood.mat";
    look.robe = "lmp_robe.mat";
    look.headTurn = float(variant * 5) - 12;
    look.lean = variant == 6 ? 12 : 0;
    // The two bends add up: with the arm raised by 30 and the elbow by 35 the forearm points 65
    // degrees forward of straight down, which holds the lamp out in front of the robe. The left
    // elbow bends by 35 as well, from its default swing.
    look.rightSwing = 30;
    look.elbow = 35;
    Human h = buildHuman(rig, look);
    // Variant 5 goes bareheaded and variant 1, the small one with the large head, wears the cap;
    // the others get the pointed hood.
    if (variant != 5)
        addHat(rig, h, "lmp_hood.mat", variant == 1 ? 2 : 1);
    switch (variant) {
    case 0: addLamp(rig, h.rightHand, {0, 0, -0.02f}, 0.7f, "lmp_wood.mat"); break;
    case 1: addLamp(rig, h.rightHand, {0, 0, -0.02f}, 0.3f, "lmp_wood.mat"); break;
    case 2: addBladeWeapon(rig, h.rightHand, 0.2f, "lmp_wood.mat", "lmp_metal.mat", true);
            addLamp(rig, h.leftHand, {0, 0, -0.02f}, 0.25f, "lmp_wood.mat"); break;
    case 3: addLamp(rig, h.rightHand, {0, 0, -0.02f}, 0.5f, "lmp_wood.mat");
            addPack(rig, h, "lmp_cage.mat", {0.16f, 0.1f, 0.12f}); break;
    case 4:
        addPack(rig, h, "lmp_hood.mat", {0.24f, 0.14f, 0.3f});
        addLamp(rig, h.rightHand, {0, 0, -0.02f}, 0.45f, "lmp_wood.mat");
        break;
    case 5:
        addStaff(rig, h.leftHand, 0.5f, "lmp_wood.mat", "lmp_flame.mat");
        addLamp(rig, h.rightHand, {0, 0, -0.02f}, 0.4f, "lmp_wood.mat");
        break;
    default: addLamp(rig, h.rightHand, {0, 0, -0.02f}, 0.9f, "lmp_wood.mat"); break;
    }
    return rig.model;
}

// Ironbound Guard: armoured soldiers with visored helms and the arms of their post.
ModelDesc makeGuard(const std::string &name, int variant)
{
    Rig rig(name);
    HumanLook look;
    // Eleven entries each for variants 0 to 10. They are read without a check, so both arrays have
    // to grow with the group's rows in the catalogue.
    const float heights[] = {1.03f, 1.0f, 0.98f, 1.0f, 0.99f, 0.94f, 1.02f, 1.03f, 0.97f, 1.0f, 1.06f};
    const float girths[] = {1.1f, 1.05f, 0.95f, 1.15f, 1.0f, 0.95f, 1.25f, 1.1f, 0.9f, 1.15f, 1.3f};
    look.height = heights[variant];
    look.girth = girths[variant];
    look.coat = "grd_tabard.mat";
    look.legs = "grd_armour.mat";
    look.boots = "grd_leather.mat";
    look.face = "grd_face.mat";
    look.hands = "grd_leather.mat";
    // Repeats over four variants as -6, -2, 2 and 6 degrees. The stride alternates, so guards with
    // an even number stand still and those with an odd number take a short step.
    look.headTurn = float(variant % 4) * 4 - 6;
    look.stride = variant % 2 ? 4 : 0;
    look.rightSwing = 20;
    look.elbow = 30;
    Human h = buildHuman(rig, look);

    // Helm with its eye slit over the face, except on the recruit and the scout.
    if (variant != 5 && variant != 8) {
        // The helm is centred where buildHuman puts the head, repeating its 0.035 and 0.95, and is
        // 1.12 times as large, so the head stays whole inside it and the face can be seen through
        // the transparent slit. If the head's place changes in buildHuman, this has to follow.
        float r = h.headRadius * 1.12f;
        int helm =
            rig.node(h.head, "helm", {0, 0, 0.035f * h.s + h.headRadius * 0.95f}, 0, 0, 0, {0, 0, 0.01f});
        addSphere(rig.mesh(helm), rig.skin("grd_helm.mat"), origin, {r, r, r}, 10, 6);
        if (variant == 0 || variant == 7) {
            // The plume is a child of the helm and starts at its top, a radius above the centre,
            // so it follows the turn of the head.
            int plume = rig.node(helm, "plume", {0, 0, r}, 0, -20, 0, {0, 0, 0.05f});
            addCone(rig.mesh(plume), rig.skin("grd_plume.mat"), {0, 0, -0.05f}, Axis::z,
                    variant == 7 ? 0.13f : 0.1f, 0.03f, 8);
        }
    } else {
        addHat(rig, h, "grd_leather.mat", variant == 8 ? 1 : 2);
    }
    for (int side = -1; side <= 1; side += 2) {
        int pad = rig.node(h.torso, side > 0 ? "right_pauldron" : "left_pauldron",
                           {side * (h.torsoWidth / 2 + 0.02f), 0, h.torsoHeight * 0.9f}, 0, 0, -side * 20.0f);
        addSphere(rig.mesh(pad), rig.skin("grd_armour.mat"), origin, {0.055f * look.girth, 0.06f, 0.035f}, 6,
                  3);
    }

    switch (variant) {
    case 0: addBladeWeapon(rig, h.rightHand, 0.3f, "grd_leather.mat", "grd_armour.mat", false);
            addCape(rig, h, "grd_shield.mat", 0.55f); break;
    case 1: case 4: {
        // Pike and banner share one pole. Its cylinder runs from -0.52 to 0.36 in the mesh, and
        // the pivot of 0.3 makes that -0.22 to 0.66 about the hand, so the guard grips it in its
        // lower part. The pike's point is in the same mesh and therefore starts at 0.36, the
        // pole's end in mesh measure.
        int pike = rig.node(h.rightHand, variant == 1 ? "pike" : "banner_pole", {0, 0, -0.02f}, 0, -20, 0,
                            {0, 0, 0.3f});
        addCylinder(rig.mesh(pike), rig.skin("grd_wood.mat"), {0, 0, -0.52f}, Axis::z, 0.88f, 0.012f, 0.012f,
                    6);
        if (variant == 1)
            addCone(rig.mesh(pike), rig.skin("grd_armour.mat"), {0, 0, 0.36f}, Axis::z, 0.08f, 0.025f, 6);
        else {
            // A child is placed in the pole's frame without the pole's pivot, so 0.38 is a point
            // on the upper half of the shaft, which ends at 0.66. The pitch of 20 cancels the
            // pole's own tilt, and the pivot of 0.1, half the cloth's width, makes its edge and
            // not its middle meet the pole.
            int flag = rig.node(pike, "banner", {0, 0, 0.38f}, 0, 20, 0, {0.1f, 0, 0});
            addPanel(rig.mesh(flag), rig.skin("grd_tabard.mat"), origin, Facing::front, 0.2f, 0.16f);
            addPanel(rig.mesh(flag), rig.skin("grd_tabard.mat"), {0, -0.002f, 0}, Facing::back, 0.2f, 0.16f);
        }
        break;
    }
    case 2: addBow(rig, h.leftHand, {0, 0, -0.02f}, "grd_wood.mat", 0); break;
    case 3: case 9: {
        int shield = rig.node(h.leftForearm, "shield", {-0.04f, 0.02f, -0.08f}, -90, -look.elbow, 0);
        addBox(rig.mesh(shield), rig.skin("grd_armour.mat"), origin, {0.22f, 0.02f, 0.28f}, nullptr);
        // The box is 0.02 thick, so its face lies at 0.01; the painted panel is put at 0.011 to
        // stand just clear of it. It is a little smaller than the box, which leaves a metal rim of
        // 0.01 all round.
        addPanel(rig.mesh(shield), rig.skin("grd_shield.mat"), {0, 0.011f, 0}, Facing::front, 0.2f, 0.26f);
        if (variant == 9) {
            int gun = rig.node(h.torso, "gun", {0.16f, 0, h.torsoHeight}, 0, 0, 0, {0, 0.05f, 0});
            // The barrel runs from -0.2 to 0.2 along y, and the wider ring below begins at 0.2 to
            // form the muzzle. The node sits on the torso at shoulder height, so the gun leans
            // with the body and not with an arm.
            addCylinder(rig.mesh(gun), rig.skin("grd_armour.mat"), {0, -0.2f, 0}, Axis::y, 0.4f, 0.035f,
                        0.03f, 10);
            addCylinder(rig.mesh(gun), rig.skin("grd_leather.mat"), {0, 0.2f, 0}, Axis::y, 0.03f, 0.04f,
                        0.04f, 10);
        }
        break;
    }
    case 5: addStaff(rig, h.rightHand, 0.7f, "grd_wood.mat", ""); break;
    case 6:
        addBladeWeapon(rig, h.rightHand, 0.35f, "grd_wood.mat", "grd_armour.mat", true);
        addCape(rig, h, "grd_leather.mat", 0.4f);
        break;
    case 7:
        addStaff(rig, h.rightHand, 0.35f, "grd_armour.mat", "grd_plume.mat");
        addCape(rig, h, "grd_tabard.mat", 0.6f);
        break;
    case 8: addBow(rig, h.torso, {0, -0.09f, h.torsoHeight * 0.5f}, "grd_wood.mat", -30); break;
    default: addStaff(rig, h.rightHand, 0.8f, "grd_wood.mat", "grd_armour.mat");
             addPack(rig, h, "grd_armour.mat", {0.26f, 0.1f, 0.24f}); break;
    }
    return rig.model;
}

// ---------------------------------------------------------------------------------------------
// Beasts on four legs: skarrows, grazers and the fen's stalker, wader and hound.

struct BeastLook {
    // Lengths are in the same units as the people, who are about 1 tall, and the angles are in
    // degrees. The default values and images are a skarrow's; a builder for another beast sets its
    // own images and changes whatever measures differ.
    float upperLeg = 0.2f, lowerLeg = 0.2f, legRadius = 0.04f;
    vertex body = {0.16f, 0.32f, 0.14f};  // radii
    float neck = 0.16f, neckPitch = -45, head = 0.09f, snout = 0.1f;
    int tailSegments = 4;
    float tailLength = 0.07f, tailCurl = 12;
    int horns = 0;   // 0 none, 1 short, 2 long
    int spines = 0;  // cones along the back
    bool ears = true;
    std::string hide = "skr_hide.mat", belly = "skr_belly.mat", headMat = "skr_head.mat",
                horn = "skr_horn.mat", hoof = "skr_claw.mat";
};

// Builds a four-legged animal from its measures, with the body as the root and legs, neck and tail
// hanging on it. The leg lengths decide how high the body stands, so a look can be changed freely
// without placing anything by hand.
ModelDesc makeBeast(const std::string &name, const BeastLook &look)
{
    Rig rig(name);
    float hoof = 0.03f;
    // Leg lengths and hoof give the height of the hips, and the body's centre lies 0.45 of its
    // vertical radius higher, so the legs start inside its lower half. With the defaults the hips
    // are at 0.43 and the centre at 0.43 + 0.14 * 0.45 = 0.493.
    float hipZ = hoof + look.upperLeg + look.lowerLeg;
    float bodyZ = hipZ + look.body.z * 0.45f;
    int body = rig.node(-1, "body", {0, 0, bodyZ}, 0, 3, 0);
    addSphere(rig.mesh(body), rig.skin(look.hide), origin, look.body, 8, 5);
    addSphere(rig.mesh(body), rig.skin(look.belly), {0, 0, -look.body.z * 0.35f},
              {look.body.x * 0.85f, look.body.y * 0.8f, look.body.z * 0.6f}, 8, 5);
    for (int k = 0; k < look.spines; k++) {
        // Spreads the spines from the front half towards the rear: five of them stand at 0.5, 0.3,
        // 0.1, -0.1 and -0.3 of the body's length radius. With no spines the loop does not run, so
        // the division by their number is not reached.
        float y = look.body.y * (0.5f - float(k) / float(look.spines));
        addCone(rig.mesh(body), rig.skin(look.horn), {0, y, look.body.z * 0.85f}, Axis::z, 0.07f, 0.025f, 4);
    }

    // Legs: a thigh and a shin each, with hoof; front legs a little forward, hind legs back.
    for (int corner = 0; corner < 4; corner++) {
        // Corners 0 to 3 are front left, front right, hind left and hind right. The hip's height
        // is given in the body's frame, hence hipZ - bodyZ, which is negative.
        float side = corner % 2 ? 1.0f : -1.0f, end = corner < 2 ? 1.0f : -1.0f;
        std::string label = std::string(end > 0 ? "front_" : "hind_") + (side > 0 ? "right" : "left");
        vertex hip = {side * look.body.x * 0.6f, end * look.body.y * 0.6f, hipZ - bodyZ};
        // The swings come out as 10, -6, 6 and -10 for the four corners, so diagonal legs move in
        // opposite directions and the animal seems to be walking.
        float swing = end * (corner == 0 || corner == 3 ? 10.0f : -6.0f);
        // The -3 takes back the body's own pitch of 3, and the shin undoes the swing. For the
        // first corner the pitches are 3, 7 and -10, which add up to 0, so the shins stand upright
        // and the hooves are level in spite of the tilted body.
        int upper = addLimb(rig, body, label + "_thigh", hip, look.upperLeg, look.legRadius * 1.3f,
                            look.legRadius, rig.skin(look.hide), 0, swing - 3, -side * 3);
        int lower = addLimb(rig, upper, label + "_shin", {0, 0, -look.upperLeg}, look.lowerLeg,
                            look.legRadius, look.legRadius * 0.8f, rig.skin(look.hide), 0, -swing, 0, false);
        int foot = rig.node(lower, label + "_hoof", {0, 0, -look.lowerLeg}, 0, 0, 0, {0, 0.01f, -hoof / 2});
        addCylinder(rig.mesh(foot), rig.skin(look.hoof), {0, 0, -hoof / 2}, Axis::z, hoof,
                    look.legRadius * 1.1f, look.legRadius * 0.9f, 8);
    }

    // Neck, head and jaw.
    int neck = rig.node(body, "neck", {0, look.body.y * 0.8f, look.body.z * 0.3f}, 0, look.neckPitch, 0,
                        {0, 0, look.neck / 2});
    addCylinder(rig.mesh(neck), rig.skin(look.hide), {0, 0, -look.neck / 2}, Axis::z, look.neck,
                look.body.x * 0.55f, look.head * 0.7f, 10);
    // The head subtracts the neck's pitch, so it stays nearly level however the neck is set: body
    // 3, neck -45 and head 45 - 10 = 35 leave -7 degrees. A new neckPitch therefore needs no
    // matching change here.
    int head =
        rig.node(neck, "head", {0, 0, look.neck}, 8, -look.neckPitch - 10, 0, {0, look.head * 0.3f, 0});
    MeshDesc &hm = rig.mesh(head);
    addSphere(hm, rig.skin(look.headMat), origin, {look.head * 0.85f, look.head, look.head * 0.9f}, 10, 6);
    addCylinder(hm, rig.skin(look.hide), {0, look.head * 0.5f, -look.head * 0.2f}, Axis::y, look.snout,
                look.head * 0.55f, look.head * 0.45f, 8);
    int jaw =
        rig.node(head, "jaw", {0, look.head * 0.4f, -look.head * 0.5f}, 0, -12, 0, {0, look.snout * 0.5f, 0});
    addBox(rig.mesh(jaw), rig.skin(look.belly), origin,
           {look.head * 0.8f, look.snout + look.head * 0.5f, look.head * 0.25f});
    for (int side = -1; side <= 1; side += 2) {
        if (look.ears) {
            int ear = rig.node(head, side > 0 ? "right_ear" : "left_ear",
                               {side * look.head * 0.6f, -look.head * 0.2f, look.head * 0.7f}, 0, -15,
                               -side * 35.0f, {0, 0, 0.03f});
            addCone(rig.mesh(ear), rig.skin(look.hide), {0, 0, -0.03f}, Axis::z, 0.07f, 0.025f, 6);
        }
        if (look.horns > 0) {
            float len = look.horns == 2 ? 0.13f : 0.07f;
            int horn =
                rig.node(head, side > 0 ? "right_horn" : "left_horn",
                         {side * look.head * 0.45f, 0, look.head * 0.75f}, side * 20.0f, -25, -side * 50.0f);
            addCone(rig.mesh(horn), rig.skin(look.horn), origin, Axis::z, len, 0.022f, 6);
            if (look.horns == 2) {
                // Long horns have a second piece that starts at 0.7 of the first one's length,
                // inside its cone, so no gap shows at the bend. Its roll has the opposite sign to
                // the horn's, which gives the curve; for a length of 0.13 it begins at 0.091.
                int tip = rig.node(horn, "horn_tip", {0, 0, len * 0.7f}, 0, 0, side * 60.0f);
                addCone(rig.mesh(tip), rig.skin(look.horn), origin, Axis::z, len * 0.7f, 0.012f, 6);
            }
        }
    }

    // Tail: a chain of segments, each curled a little further than the one before.
    int prev = body;
    vertex at = {0, -look.body.y * 0.95f, look.body.z * 0.3f};
    for (int k = 0; k < look.tailSegments; k++) {
        float r = 0.025f * (1.0f - 0.15f * float(k));
        // The first segment gets a pitch of its own to leave the body, and the later ones add
        // tailCurl to the segment before, so a curl of 12 has grown to 36 degrees by the fourth
        // segment. The alternating yaw of 6 degrees keeps the tail from being a flat arc.
        prev = rig.node(prev, "tail", at, k % 2 ? 6.0f : -6.0f, k == 0 ? -130.0f : look.tailCurl, 0,
                        {0, 0, look.tailLength / 2});
        addCylinder(rig.mesh(prev), rig.skin(look.hide), {0, 0, -look.tailLength / 2}, Axis::z,
                    look.tailLength, r, r * 0.85f, 5);
        // From the second segment on the joint is the end of the segment before, no longer the
        // point on the body.
        at = {0, 0, look.tailLength};
    }
    return rig.model;
}

ModelDesc makeSkarrow(const std::string &name, int variant)
{
    BeastLook look;
    // Values for the bull and the matron alike, set before the branches so that those need name
    // only what differs. The pup overrides both of them. Whatever no branch mentions, including
    // the images, comes from BeastLook's defaults.
    look.spines = 5;
    look.horns = 1;
    if (variant == 0) {  // pup: small, big head, no horns
        look.upperLeg = 0.15f; look.lowerLeg = 0.14f; look.body = {0.13f, 0.24f, 0.12f};
        look.head = 0.1f; look.neck = 0.1f; look.horns = 0; look.spines = 3; look.tailSegments = 3;
    } else if (variant == 1) {  // bull: massive, long horns
        look.upperLeg = 0.2f; look.lowerLeg = 0.18f; look.body = {0.2f, 0.36f, 0.18f};
        look.head = 0.11f; look.horns = 2; look.legRadius = 0.055f; look.spines = 7;
    } else {  // matron: long, curled tail, many spines
        look.upperLeg = 0.19f; look.lowerLeg = 0.18f; look.body = {0.17f, 0.36f, 0.15f};
        look.tailSegments = 7; look.tailCurl = 22; look.spines = 9; look.neck = 0.2f;
    }
    return makeBeast(name, look);
}

ModelDesc makeGrazer(const std::string &name, int variant)
{
    BeastLook look;
    // All five images are replaced, with one hide for back and belly. The measures that follow are
    // the group's common build, which the switch then adjusts for the single variant; a field set
    // here and not below applies to the whole group.
    look.hide = "grz_hide.mat"; look.belly = "grz_hide.mat"; look.headMat = "grz_head.mat";
    look.horn = "grz_horn.mat"; look.hoof = "grz_hoof.mat";
    look.body = {0.2f, 0.38f, 0.18f};
    look.upperLeg = 0.18f; look.lowerLeg = 0.17f; look.legRadius = 0.045f;
    look.neck = 0.14f; look.neckPitch = -55; look.head = 0.1f; look.snout = 0.12f;
    look.tailSegments = 5; look.tailCurl = 4; look.tailLength = 0.06f;
    switch (variant) {
    case 0:
        look.body = {0.13f, 0.25f, 0.12f};
        look.upperLeg = 0.16f;
        look.lowerLeg = 0.16f;
        look.legRadius = 0.03f;
        look.head = 0.085f;
        look.neck = 0.12f;
        break;
    case 1: look.horns = 1; break;
    case 2:
        look.horns = 2;
        look.body = {0.23f, 0.4f, 0.21f};
        look.legRadius = 0.055f;
        look.neckPitch = -65;
        break;
    // Variant 3: the neck is pitched by -80, almost level, and makeBeast turns the head back by
    // the same amount, so the animal holds its head low without looking at the ground.
    default:
        look.horns = 1;
        look.neckPitch = -80;
        look.body = {0.19f, 0.38f, 0.16f};
        look.tailCurl = 2;
        break;
    }
    return makeBeast(name, look);
}

// Fen Creatures: a stalker, a wader, a toad, a heron and a hound.
ModelDesc makeHeron(const std::string &name)
{
    Rig rig(name);
    // Has to equal the two leg pieces below, 0.22 and 0.2. The body is placed 0.07 above that
    // because the legs are attached 0.07 below its centre, so the shins end at about ground level.
    float legLength = 0.42f;
    int body = rig.node(-1, "body", {0, 0, legLength + 0.07f}, 0, 12, 0);
    addSphere(rig.mesh(body), rig.skin("fen_feather.mat"), origin, {0.13f, 0.22f, 0.12f}, 10, 6);
    for (int side = -1; side <= 1; side += 2) {
        // The pitch of -12 undoes the body's 12, so the legs stand straight under a tilted body.
        // The shin adds no bend of its own, and the foot below is therefore level.
        int leg = addLimb(rig, body, side > 0 ? "right_leg" : "left_leg", {side * 0.05f, 0, -0.07f}, 0.22f,
                          0.02f, 0.016f, rig.skin("fen_beak.mat"), 0, -12, 0);
        int shin = addLimb(rig, leg, side > 0 ? "right_shin" : "left_shin", {0, 0, -0.22f}, 0.2f, 0.016f,
                           0.013f, rig.skin("fen_beak.mat"), 0, 0, 0, false);
        int foot = rig.node(shin, "foot", {0, 0, -0.2f}, side * 15.0f, 0, 0);
        for (int toe = -1; toe <= 1; toe++)
            addBox(rig.mesh(foot), rig.skin("fen_claw.mat"), {toe * 0.012f, 0.03f, 0},
                   {0.008f, 0.07f, 0.008f});
        int wing = rig.node(body, side > 0 ? "right_wing" : "left_wing", {side * 0.12f, 0.02f, 0.03f},
                            side * -8.0f, -10, -side * 10.0f, {0, -0.1f, 0});
        addPanel(rig.mesh(wing), rig.skin("fen_feather.mat"), origin,
                 side > 0 ? Facing::plusX : Facing::minusX, 0.36f, 0.16f);
    }
    // An S-shaped neck: segments bending back and forth.
    int prev = body;
    vertex at = {0, 0.18f, 0.06f};
    // Each bend is counted from the segment before. Together they make 10 degrees, which with the
    // body's 12 and the head's -20 leaves 2, so the head looks straight ahead at the end of the
    // curve. A changed bend has to be made up for elsewhere to keep that.
    const float bends[] = {-35, 40, 30, -25};
    for (float bend : bends) {
        prev = rig.node(prev, "neck", at, 0, bend, 0, {0, 0, 0.035f});
        addCylinder(rig.mesh(prev), rig.skin("fen_feather.mat"), {0, 0, -0.035f}, Axis::z, 0.07f, 0.035f,
                    0.03f, 8);
        at = {0, 0, 0.07f};
    }
    int head = rig.node(prev, "head", at, 10, -20, 0);
    addSphere(rig.mesh(head), rig.skin("fen_feather.mat"), origin, {0.045f, 0.055f, 0.045f}, 8, 6);
    addCone(rig.mesh(head), rig.skin("fen_beak.mat"), {0, 0.04f, 0}, Axis::y, 0.15f, 0.02f, 6);
    // Both eyes go into the head's mesh as spheres of their own, without nodes, so they cannot be
    // turned apart from the head.
    for (int side = -1; side <= 1; side += 2)
        addSphere(rig.mesh(head), rig.skin("fen_eye.mat"), {side * 0.038f, 0.018f, 0.014f},
                  {0.012f, 0.012f, 0.012f}, 6, 3);
    return rig.model;
}

ModelDesc makeToad(const std::string &name)
{
    Rig rig(name);
    int body = rig.node(-1, "body", {0, 0, 0.3f}, 0, -15, 0);
    addSphere(rig.mesh(body), rig.skin("fen_skin.mat", 2, 1), origin, {0.3f, 0.3f, 0.2f}, 12, 6);
    // The head's pitch of 15 takes back the body's -15, so the head is level on a body that is
    // tilted.
    int head = rig.node(body, "head", {0, 0.2f, 0.1f}, -6, 15, 0, {0, 0.05f, 0});
    addSphere(rig.mesh(head), rig.skin("fen_skin.mat"), origin, {0.22f, 0.15f, 0.12f}, 12, 6);
    int jaw = rig.node(head, "jaw", {0, 0.02f, -0.05f}, 0, -8, 0, {0, 0.05f, 0});
    addSphere(rig.mesh(jaw), rig.skin("fen_fur.mat"), origin, {0.2f, 0.13f, 0.05f}, 10, 4);
    for (int side = -1; side <= 1; side += 2) {
        int eye = rig.node(head, side > 0 ? "right_eye" : "left_eye", {side * 0.13f, 0.02f, 0.2f}, 0, 0,
                           -side * 15.0f);
        addSphere(rig.mesh(eye), rig.skin("fen_eye.mat"), origin, {0.09f, 0.09f, 0.09f}, 8, 4);
        // Folded hind leg: thigh forward, shin back, long foot flat on the ground.
        int thigh =
            addLimb(rig, body, side > 0 ? "right_thigh" : "left_thigh", {side * 0.22f, -0.12f, -0.05f}, 0.22f,
                    0.07f, 0.05f, rig.skin("fen_skin.mat"), side * 25.0f, 95, -side * 20.0f);
        // The pitches follow on from one another: the body's -15 and the thigh's 95 put the thigh
        // at 80 degrees, nearly level, and -150 then folds the shin to -70, back under it. The
        // offset of -0.22 is the thigh's length and has to change with it.
        int shin = addLimb(rig, thigh, side > 0 ? "right_shin" : "left_shin", {0, 0, -0.22f}, 0.2f, 0.05f,
                           0.035f, rig.skin("fen_skin.mat"), 0, -150, 0, false);
        int foot = rig.node(shin, "foot", {0, 0, -0.2f}, 0, 60, 0, {0, 0.06f, 0});
        addBox(rig.mesh(foot), rig.skin("fen_claw.mat"), origin, {0.09f, 0.16f, 0.02f});
        int arm = addLimb(rig, body, side > 0 ? "right_arm" : "left_arm", {side * 0.16f, 0.17f, -0.06f},
                          0.16f, 0.04f, 0.03f, rig.skin("fen_skin.mat"), 0, 5, -side * 10.0f);
        int hand = rig.node(arm, "hand", {0, 0, -0.16f}, side * 20.0f, 0, 0, {0, 0.02f, -0.01f});
        addBox(rig.mesh(hand), rig.skin("fen_claw.mat"), origin, {0.07f, 0.08f, 0.02f});
    }
    // Back warts as a sibling chain under the body.
    for (int k = 0; k < 5; k++) {
        // The x offsets run from -0.18 to 0.18 in steps of 0.09 and y alternates between -0.05 and
        // 0.03, which makes a zigzag across the back.
        int wart =
            rig.node(body, "wart", {float(k - 2) * 0.09f, -0.05f + float(k % 2) * 0.08f, 0.17f}, 0, 0, 0);
        addSphere(rig.mesh(wart), rig.skin("fen_fur.mat"), origin, {0.04f, 0.04f, 0.03f}, 6, 4);
    }
    return rig.model;
}

ModelDesc makeFen(const std::string &name, int variant)
{
    // The toad and the heron have builders of their own and leave early, so the last branch of the
    // chain below is the hound's, variant 4.
    if (variant == 2)
        return makeToad(name);
    if (variant == 3)
        return makeHeron(name);
    BeastLook look;
    // Replaces the skarrow images of BeastLook for the three beasts that are left; the wader then
    // swaps its belly for feathers.
    look.hide = "fen_fur.mat"; look.belly = "fen_skin.mat"; look.headMat = "fen_head.mat";
    look.horn = "fen_claw.mat"; look.hoof = "fen_claw.mat";
    if (variant == 0) {  // stalker: long and low, long tail, spines
        look.body = {0.14f, 0.4f, 0.12f}; look.upperLeg = 0.16f; look.lowerLeg = 0.15f; look.head = 0.12f;
        look.neck = 0.1f;
        look.neckPitch = -60;
        look.tailSegments = 8;
        look.tailLength = 0.08f;
        look.tailCurl = 10;
        look.spines = 6; look.snout = 0.14f;
    } else if (variant == 1) {  // wader: long legs and neck
        look.body = {0.13f, 0.24f, 0.12f};
        look.upperLeg = 0.26f;
        look.lowerLeg = 0.26f;
        look.legRadius = 0.025f;
        look.neck = 0.24f; look.neckPitch = -25; look.head = 0.07f; look.tailSegments = 3; look.ears = false;
        look.belly = "fen_feather.mat";
    } else {  // hound
        look.body = {0.13f, 0.3f, 0.13f};
        look.upperLeg = 0.19f;
        look.lowerLeg = 0.17f;
        look.legRadius = 0.035f;
        look.neck = 0.14f; look.neckPitch = -40; look.head = 0.09f; look.snout = 0.12f; look.tailSegments = 5;
        look.tailCurl = -14;
    }
    return makeBeast(name, look);
}

// ---------------------------------------------------------------------------------------------
// Shoal Singers: fish folk who stand on a curled tail, with fins that let the light through.

ModelDesc makeShoal(const std::string &name, int variant)
{
    Rig rig(name);
    // Nearly all measures are multiplied by s, so the second singer is a little larger; the fins
    // with plain numbers keep their size.
    float s = variant == 0 ? 1.0f : 1.08f;
    // Root at the hips; the tail curls down and back to rest on the ground.
    int hips = rig.node(-1, "hips", {0, 0.05f, 0.4f * s});
    addSphere(rig.mesh(hips), rig.skin("shl_scales.mat"), origin, {0.12f * s, 0.1f * s, 0.09f * s}, 8, 4);
    int prev = hips;
    vertex at = {0, 0, -0.05f * s};
    // Bends relative to the segment before, adding up to 5, 15, 33, 63, 103 and 138 degrees. The
    // first four segments go down and the last two rise again. At the lowest joint the tail is
    // about 0.07 * s above the ground, 0.4 less 0.05 and a drop of 0.277, which is little more
    // than its radius there, so it rests on the ground.
    const float curl[] = {5, 10, 18, 30, 40, 35};
    for (int k = 0; k < 6; k++) {
        // The radius shrinks by 0.013 for each segment, from 0.1 to 0.035, and each segment
        // narrows to 0.85 of its own radius at the lower end. The first thus ends at 0.085 where
        // the second begins with 0.087, so the joints are nearly flush.
        float len = 0.085f * s, r = (0.1f - 0.013f * float(k)) * s;
        prev = rig.node(prev, "tail", at, k % 2 ? 4.0f : -4.0f, -curl[k], 0, {0, 0, -len / 2});
        addCylinder(rig.mesh(prev), rig.skin("shl_scales.mat"), {0, 0, -len / 2}, Axis::z, len, r * 0.85f, r,
                    10);
        at = {0, 0, -len};
    }
    int fluke = rig.node(prev, "tail_fin", at, 0, -20, 0, {0, 0, -0.06f});
    addPanel(rig.mesh(fluke), rig.skin("shl_fin.mat"), origin, Facing::front, 0.26f * s, 0.12f * s);

    int torso = rig.node(hips, "torso", {0, 0, 0.05f * s}, 0, -6, 0, {0, 0, 0.16f * s});
    addSphere(rig.mesh(torso), rig.skin("shl_scales.mat"), origin, {0.13f * s, 0.1f * s, 0.2f * s}, 8, 5);
    addSphere(rig.mesh(torso), rig.skin("shl_belly.mat"), {0, 0.03f * s, -0.02f * s},
              {0.1f * s, 0.085f * s, 0.16f * s}, 8, 4);
    int crest = rig.node(torso, "back_fin", {0, -0.08f * s, 0.2f * s}, 0, 0, 0, {0, -0.06f, 0});
    addPanel(rig.mesh(crest), rig.skin("shl_fin.mat"), origin, Facing::plusX, 0.16f, 0.2f * s);

    int head = rig.node(torso, "head", {0, 0.01f, 0.33f * s}, variant == 0 ? 10.0f : -8.0f, 6, 0);
    float hr = 0.1f * s;
    addSphere(rig.mesh(head), rig.skin("shl_face.mat"), {0, 0, hr}, {hr, hr * 1.1f, hr * 1.1f}, 10, 6);
    for (int side = -1; side <= 1; side += 2) {
        // The same pass makes a fin at the side of the head and a whole arm. The pivot moves the
        // fin outward by half its width of 0.1, so that it turns about the edge at the head and
        // not about its middle.
        int gill = rig.node(head, side > 0 ? "right_fin" : "left_fin", {side * hr * 0.95f, -0.01f, hr},
                            side * -20.0f, 0, -side * 15.0f, {side * 0.05f, 0, 0});
        addPanel(rig.mesh(gill), rig.skin("shl_fin.mat"), origin, Facing::front, 0.1f,
                 variant == 0 ? 0.16f : 0.1f);
        int arm = addLimb(rig, torso, side > 0 ? "right_arm" : "left_arm", {side * 0.14f * s, 0, 0.27f * s},
                          0.16f * s, 0.032f, 0.028f, rig.skin("shl_scales.mat"), 0, 10, -side * 14.0f);
        // The right forearm bends by 60 degrees and the left by 25, because the right hand holds
        // the shell or the staff, which is added for side > 0 alone.
        int fore =
            addLimb(rig, arm, side > 0 ? "right_forearm" : "left_forearm", {0, 0, -0.16f * s}, 0.15f * s,
                    0.028f, 0.024f, rig.skin("shl_scales.mat"), 0, side > 0 ? 60.0f : 25.0f, 0, false);
        int hand = rig.node(fore, side > 0 ? "right_hand" : "left_hand", {0, 0, -0.15f * s}, 0, 0, 0,
                            {0, 0, -0.04f});
        addPanel(rig.mesh(hand), rig.skin("shl_fin.mat"), origin, Facing::front, 0.07f, 0.08f);
        addSphere(rig.mesh(hand), rig.skin("shl_belly.mat"), {0, 0, 0.02f}, {0.025f, 0.025f, 0.03f}, 6, 3);
        if (side > 0) {
            // A conch shell (the singer's instrument) or a staff.
            int held = rig.node(hand, variant == 0 ? "shell" : "staff", {0, 0.03f, -0.03f}, 30, -60, 0);
            if (variant == 0)
                addCone(rig.mesh(held), rig.skin("shl_shell.mat"), origin, Axis::y, 0.12f, 0.05f, 10);
            else
                addCylinder(rig.mesh(held), rig.skin("shl_shell.mat"), {0, 0, -0.25f}, Axis::z, 0.7f, 0.012f,
                            0.02f, 6);
        }
    }
    if (variant == 1) {
        int crown = rig.node(head, "crown_fin", {0, 0, hr * 2.0f}, 0, 0, 0, {0, 0, 0.05f});
        addPanel(rig.mesh(crown), rig.skin("shl_fin.mat"), origin, Facing::plusX, 0.2f, 0.1f);
    }
    return rig.model;
}

// ---------------------------------------------------------------------------------------------
// Cog Striders: walking machines with a cockpit whose visor shows the pilot inside.

ModelDesc makeStrider(const std::string &name, int variant)
{
    Rig rig(name);
    float thigh = 0.26f, shin = 0.28f, footH = 0.04f;
    // The cab's width, depth and height. The joints, the mounts, the panel and the pilot are
    // placed from these, so a variant needs to change only this and the leg lengths.
    vertex cab = {0.34f, 0.3f, 0.26f};
    switch (variant) {
    case 1: cab = {0.36f, 0.34f, 0.24f}; break;
    case 2: cab = {0.46f, 0.38f, 0.3f}; thigh = 0.22f; shin = 0.22f; break;
    case 3: cab = {0.26f, 0.26f, 0.2f}; thigh = 0.3f; shin = 0.33f; break;
    default: break;
    }
    // Backward knees: thigh forward, shin back, foot flat.
    const float knee = 35;
    // Thigh and shin both stand 35 degrees off the vertical, one to the front and one to the back,
    // so the hips are their summed length times cos 35 above the foot. With 0.26 and 0.28 that is
    // 0.54 * 0.819 = 0.442, and the foot's height of 0.04 puts the hips at 0.482.
    float legDrop = (thigh + shin) * std::cos(knee * 3.14159265f / 180);
    int hips = rig.node(-1, "hips", {0, 0, legDrop + footH});
    addCylinder(rig.mesh(hips), rig.skin("std_joint.mat"), {-cab.x * 0.55f, 0, 0}, Axis::x, cab.x * 1.1f,
                0.05f, 0.05f, 10);

    int body =
        rig.node(hips, "cockpit", {0, 0, 0.04f}, variant == 3 ? 12.0f : -6.0f, 0, 0, {0, 0, cab.z / 2});
    // Kept in a variable because addBox takes this second skin by address. The visor image has an
    // index-0 slit, and through it the pilot inside the box can be seen.
    Skin visor = rig.skin("std_visor.mat");
    addBox(rig.mesh(body), rig.skin("std_hull.mat"), origin, cab, &visor);
    // Lies 0.002 in front of the cab's front face, so that the two surfaces do not fall into one
    // plane.
    addPanel(rig.mesh(body), rig.skin("std_hazard.mat"), {0, cab.y / 2 + 0.002f, -cab.z * 0.4f},
             Facing::front, cab.x, cab.z * 0.15f);
    // The pilot sits inside, seen through the visor's slit.
    int pilot = rig.node(body, "pilot", {0, 0.02f, cab.z * 0.55f}, 0, 0, 0, {0, 0, 0.02f});
    addSphere(rig.mesh(pilot), rig.skin("std_pilot.mat"), origin, {0.06f, 0.06f, 0.06f}, 8, 4);
    addBox(rig.mesh(pilot), rig.skin("std_joint.mat"), {0, 0, -0.1f}, {0.14f, 0.1f, 0.1f});

    int antenna = rig.node(body, "antenna", {cab.x * 0.35f, -cab.y * 0.3f, cab.z}, 0, -10, 12, {0, 0, 0.1f});
    addCylinder(rig.mesh(antenna), rig.skin("std_leg.mat"), {0, 0, -0.1f}, Axis::z, 0.2f, 0.006f, 0.004f, 5);
    addSphere(rig.mesh(antenna), rig.skin("std_hazard.mat"), {0, 0, 0.1f}, {0.015f, 0.015f, 0.015f}, 6, 3);

    for (int side = -1; side <= 1; side += 2) {
        const char *which = side > 0 ? "right" : "left";
        // The pitches are 35 for the thigh, -70 for the shin and 35 for the foot, adding up to 0,
        // so the sole is level. They depend on the same knee as legDrop, and changing one without
        // the other lifts the machine off the ground or sinks it.
        int upper = addLimb(rig, hips, std::string(which) + "_thigh", {side * cab.x * 0.45f, 0, 0}, thigh,
                            0.05f, 0.04f, rig.skin("std_leg.mat"), 0, knee, 0);
        int lower = addLimb(rig, upper, std::string(which) + "_shin", {0, 0, -thigh}, shin, 0.045f, 0.035f,
                            rig.skin("std_leg.mat"), 0, -2 * knee, 0);
        int foot = rig.node(lower, std::string(which) + "_foot", {0, 0, -shin}, side * 8.0f, knee,
                            side * 3.0f, {0, 0.03f, -footH / 2});
        addBox(rig.mesh(foot), rig.skin("std_joint.mat"), origin, {0.1f, 0.2f, footH});
        addBox(rig.mesh(foot), rig.skin("std_hazard.mat"), {0, 0.1f, footH * 0.2f},
               {0.08f, 0.04f, footH * 0.6f});

        // Arms: a gun on each side (the heavy one carries rocket pods, the scout a single gun).
        if (variant == 3 && side < 0)
            continue;
        // Passed over for the left side of variant 3, which gets a single gun on the right. The
        // skip stands after the legs for that reason: placed earlier in the loop, it would cost
        // the machine a leg as well.
        int mount = rig.node(body, std::string(which) + "_mount", {side * (cab.x / 2 + 0.03f), 0, 0},
                             side * -4.0f, -8, -side * 10.0f);
        addSphere(rig.mesh(mount), rig.skin("std_joint.mat"), origin, {0.04f, 0.04f, 0.04f}, 8, 4);
        int gun = rig.node(mount, std::string(which) + "_gun", {side * 0.04f, 0, 0}, 0,
                           variant == 1 ? 10.0f : 0.0f, 0, {0, 0.08f, 0});
        if (variant == 2) {
            addBox(rig.mesh(gun), rig.skin("std_hull.mat"), origin, {0.1f, 0.2f, 0.12f});
            // Four tubes in a square: k % 2 chooses the column and k / 2, an integer division, the
            // row, which gives offsets of -0.025 and 0.025 both ways. They start at the front face
            // of the pod, 0.1 from its centre.
            for (int k = 0; k < 4; k++)
                addCylinder(rig.mesh(gun), rig.skin("std_gun.mat"),
                            {(k % 2 - 0.5f) * 0.05f, 0.1f, (k / 2 - 0.5f) * 0.05f}, Axis::y, 0.02f, 0.018f,
                            0.018f, 8);
        } else {
            addCylinder(rig.mesh(gun), rig.skin("std_gun.mat"), {0, -0.08f, 0}, Axis::y,
                        variant == 1 ? 0.3f : 0.22f, 0.03f, 0.022f, 10);
        }
    }
    return rig.model;
}

// ---------------------------------------------------------------------------------------------
// Sand Rovers: wheeled desert machines with grilles, canvas and cargo.

// A wheel on a stub axle: the axle steers (yaw), the wheel turns on it (pitch), and the hub nut
// sits turned on the wheel (roll).
void addWheel(Rig &rig, int parent, const std::string &name, vertex at, float radius, float width, float spin,
              float steer)
{
    // The side is read from the sign of at.x, so one call serves wheels on the left and on the
    // right. The axle's node lies 0.04 further in and the wheel goes 0.04 out again, which brings
    // an unsteered wheel back to at.x: for 0.28 the axle is at 0.24 and the wheel at 0.28.
    float side = at.x < 0 ? -1.0f : 1.0f;
    int axle = rig.node(parent, name + "_axle", {at.x - side * 0.04f, at.y, at.z}, steer, 0, 0,
                        {side * 0.02f, 0, 0});
    addCylinder(rig.mesh(axle), rig.skin("rov_engine.mat"), {-0.02f, 0, 0}, Axis::x, 0.04f, 0.02f, 0.02f, 6);
    int wheel = rig.node(axle, name, {side * 0.04f, 0, 0}, 0, spin, 0);
    addCylinder(rig.mesh(wheel), rig.skin("rov_tyre.mat"), {-width / 2, 0, 0}, Axis::x, width, radius, radius,
                12);
    int hub = rig.node(wheel, name + "_hub", {side * width / 2, 0, 0}, 0, 0, 30, {side * 0.005f, 0, 0});
    addBox(rig.mesh(hub), rig.skin("rov_body.mat"), origin, {0.01f, radius * 0.5f, radius * 0.5f});
}

ModelDesc makeRover(const std::string &name, int variant)
{
    Rig rig(name);
    float wheelR = 0.12f, len = 0.8f, wid = 0.5f, bodyH = 0.2f, forward = 0;
    // The hauler is shorter and stands 0.1 further forward, as its trailer extends behind it.
    // These overrides have to come before chassisZ, which is worked out from the wheel's radius.
    if (variant == 2) { len = 0.72f; wheelR = 0.13f; forward = 0.1f; }
    if (variant == 1) { wheelR = 0.1f; }
    if (variant == 3) { wid = 0.46f; }
    bool wreck = variant == 5;
    // The wheels are attached 0.06 below the chassis node, so adding 0.06 to the radius makes them
    // touch the ground: 0.12 + 0.06 - 0.06 = 0.12, one radius up. The wreck is raised by a further
    // 0.06, since it is also tilted.
    float chassisZ = wheelR + (wreck ? 0.12f : 0.06f);
    int chassis = rig.node(-1, "chassis", {0, forward, chassisZ}, wreck ? 14.0f : 0.0f, wreck ? 3.0f : 0.0f,
                           wreck ? -12.0f : 0.0f, {0, 0, bodyH / 2});
    std::string bodyMat = wreck ? "rov_rust.mat" : "rov_body.mat";
    addBox(rig.mesh(chassis), rig.skin(bodyMat), origin, {wid, len, bodyH});
    // The engine sits behind the front grille; its dark block shows through the slots.
    addBox(rig.mesh(chassis), rig.skin("rov_engine.mat"), {0, len / 2 - 0.06f, 0.02f},
           {wid * 0.7f, 0.1f, bodyH * 0.7f});
    addPanel(rig.mesh(chassis), rig.skin("rov_grille.mat"), {0, len / 2 + 0.003f, 0}, Facing::front,
             wid * 0.8f, bodyH * 0.8f);

    // Wheels: the front pair steers (yaw), every wheel is turned on its axle (pitch).
    float wx = wid / 2 + 0.03f;
    int axleCount = variant == 2 ? 3 : 2;
    for (int a = 0; a < axleCount; a++) {
        // Spreads the axles evenly from 0.35 of the length in front to the same distance behind.
        // Two axles on 0.8 give 0.28 and -0.28, three on 0.72 give 0.252, 0 and -0.252. There are
        // at least two axles, so the divisor is not zero.
        float y = len * 0.35f - float(a) * (len * 0.7f / float(axleCount - 1));
        for (int side = -1; side <= 1; side += 2) {
            if (wreck && a == 0 && side > 0)
                continue;  // the wreck has lost a wheel; it lies beside it
            // Only the first axle is steered, by 12 degrees. The spin differs from wheel to wheel,
            // 40 degrees for each axle and 15 more on the right, so the hubs do not all stand at
            // the same angle.
            addWheel(rig, chassis, a == 0 ? "front_wheel" : "rear_wheel", {side * wx, y, -0.06f}, wheelR,
                     0.07f, float(a * 40 + (side > 0 ? 15 : 0)), a == 0 ? 12.0f : 0.0f);
        }
    }
    if (wreck) {
        // A top-level node beside the chassis, so it does not share the wreck's tilt. The roll of
        // 90 lays the wheel on its side, and its height of 0.035 is half its width of 0.07, so it
        // lies on the ground.
        int lost = rig.node(-1, "lost_wheel", {0.42f, 0.3f, 0.035f}, 30, 0, 90);
        addCylinder(rig.mesh(lost), rig.skin("rov_tyre.mat"), {-0.035f, 0, 0}, Axis::x, 0.07f, 0.12f, 0.12f,
                    12);
    }

    // Cab with windscreen.
    int cab = rig.node(chassis, "cab", {0, len * 0.12f, bodyH}, 0, 0, 0, {0, 0, 0.1f});
    Skin glass = rig.skin("rov_glass.mat");
    addBox(rig.mesh(cab), rig.skin(bodyMat), origin, {wid * 0.8f, 0.26f, 0.2f}, &glass);
    // A radio whip on the cab's roof.
    int whip =
        rig.node(cab, "antenna", {-wid * 0.3f, -0.1f, 0.2f}, 0, -12, wreck ? 30.0f : 6.0f, {0, 0, 0.15f});
    addCylinder(rig.mesh(whip), rig.skin("rov_tyre.mat"), {0, 0, -0.15f}, Axis::z, 0.3f, 0.006f, 0.003f, 4);

    switch (variant) {
    case 0: {  // dune runner: a roll cage of tubes
        int cage = rig.node(cab, "roll_cage", {0, -0.2f, 0.1f}, 0, -10, 0);
        for (int side = -1; side <= 1; side += 2)
            addCylinder(rig.mesh(cage), rig.skin("rov_tyre.mat"), {side * wid * 0.38f, 0, -0.15f}, Axis::z,
                        0.3f, 0.012f, 0.012f, 6);
        addCylinder(rig.mesh(cage), rig.skin("rov_tyre.mat"), {-wid * 0.38f, 0, 0.15f}, Axis::x, wid * 0.76f,
                    0.012f, 0.012f, 6);
        break;
    }
    case 1: {  // salt crawler: twin tanks
        int tanks = rig.node(chassis, "tanks", {0, -len * 0.25f, bodyH}, 0, 0, 0, {0, 0, 0.09f});
        for (int side = -1; side <= 1; side += 2)
            addCylinder(rig.mesh(tanks), rig.skin("rov_body.mat"), {side * 0.1f, -0.15f, 0}, Axis::y, 0.3f,
                        0.08f, 0.08f, 12);
        break;
    }
    case 2: {  // hauler: an articulated trailer on a hitch
        // The hitch has no mesh of its own; it is a joint whose yaw of 12 swings the trailer, with
        // its wheels, out of line with the hauler. Its height is the chassis node's, so trailer
        // wheels attached at -0.06 touch the ground as the others do.
        int hitch = rig.node(chassis, "hitch", {0, -len / 2, 0}, 12, 0, 0);
        int trailer = rig.node(hitch, "trailer", {0, -0.05f, 0}, 0, 0, 0, {0, -0.2f, 0.05f});
        addBox(rig.mesh(trailer), rig.skin("rov_canvas.mat"), {0, 0, 0.08f}, {wid * 0.9f, 0.36f, 0.3f});
        for (int side = -1; side <= 1; side += 2)
            addWheel(rig, trailer, "trailer_wheel", {side * wx, -0.1f, -0.06f}, wheelR, 0.07f, 70, 0);
        break;
    }
    case 3: {  // lancer: a turret with a long lance
        // The lance hangs on the turret, so the turret's yaw aims both and the lance's own pitch
        // only raises it. In the lance's mesh the shaft runs from -0.15 to 0.35, and the point
        // starts at that end.
        int turret = rig.node(cab, "turret", {0, -0.05f, 0.2f}, 25, 0, 0);
        addCylinder(rig.mesh(turret), rig.skin("rov_body.mat"), origin, Axis::z, 0.08f, 0.12f, 0.1f, 12);
        int lance = rig.node(turret, "lance", {0, 0, 0.05f}, 0, 12, 0, {0, 0.2f, 0});
        addCylinder(rig.mesh(lance), rig.skin("rov_tyre.mat"), {0, -0.15f, 0}, Axis::y, 0.5f, 0.025f, 0.012f,
                    8);
        addCone(rig.mesh(lance), rig.skin("rov_grille.mat"), {0, 0.35f, 0}, Axis::y, 0.08f, 0.03f, 8);
        break;
    }
    case 4: {  // nomad: a canvas tent on the back and bedrolls
        int tent = rig.node(chassis, "tent", {0, -len * 0.22f, bodyH}, 0, 0, 0);
        addCone(rig.mesh(tent), rig.skin("rov_canvas.mat"), origin, Axis::z, 0.35f, 0.24f, 8);
        int pole = rig.node(tent, "pennant", {0, 0, 0.33f}, 0, -5, 8, {0, 0, 0.08f});
        addCylinder(rig.mesh(pole), rig.skin("rov_tyre.mat"), {0, 0, -0.08f}, Axis::z, 0.16f, 0.006f, 0.006f,
                    5);
        addPanel(rig.mesh(pole), rig.skin("rov_canvas.mat"), {-0.05f, 0, 0.04f}, Facing::front, 0.1f, 0.06f);
        break;
    }
    default: {  // wreck: a bent exhaust
        int pipe = rig.node(cab, "exhaust", {wid * 0.3f, -0.1f, 0.1f}, 0, -30, 25, {0, 0, 0.1f});
        addCylinder(rig.mesh(pipe), rig.skin("rov_rust.mat"), {0, 0, -0.1f}, Axis::z, 0.2f, 0.02f, 0.02f, 6);
        break;
    }
    }
    return rig.model;
}

// ---------------------------------------------------------------------------------------------
// Hive Drones: insect machines with see-through honeycomb wings.

struct DroneLook {
    // Measures before scaling; makeDrone multiplies them by size and a common 1.3. A sting of 0
    // means there is none, and wings counts pairs, not single wings.
    float size = 1, wingLength = 0.34f, abdomen = 0.1f;
    int wings = 2, segments = 3;
    float sting = 0.08f, eye = 0.035f;
    int extra = 0;  // 0 none, 1 pod, 2 big eye, 3 arms, 4 shields, 5 crown, 6 claws, 7 broken
};

ModelDesc makeDrone(const std::string &name, int variant)
{
    DroneLook look;
    // The braces fill DroneLook by position: size, wing length, abdomen, wing pairs, segments,
    // sting, eye and extra. A new field is therefore best added at the end, since one in the
    // middle would shift the meaning of these rows.
    switch (variant) {
    case 0: look = {1.0f, 0.32f, 0.08f, 2, 3, 0.1f, 0.035f, 0}; break;   // wasp
    case 1: look = {1.0f, 0.45f, 0.1f, 4, 2, 0.0f, 0.04f, 0}; break;    // moth
    case 2: look = {1.1f, 0.22f, 0.14f, 2, 1, 0.0f, 0.03f, 4}; break;    // beetle
    case 3: look = {1.0f, 0.3f, 0.08f, 2, 4, 0.22f, 0.035f, 0}; break;  // lancer
    case 4: look = {1.15f, 0.34f, 0.1f, 4, 3, 0.12f, 0.04f, 0}; break;  // hornet
    case 5: look = {1.2f, 0.36f, 0.12f, 4, 2, 0.0f, 0.035f, 1}; break;  // carrier
    case 6: look = {1.0f, 0.28f, 0.07f, 2, 2, 0.0f, 0.08f, 2}; break;   // spotter
    case 7: look = {1.0f, 0.3f, 0.09f, 2, 2, 0.0f, 0.035f, 3}; break;   // mender
    case 8: look = {1.15f, 0.26f, 0.12f, 2, 2, 0.06f, 0.04f, 4}; break; // sentinel
    case 9: look = {1.12f, 0.36f, 0.11f, 4, 3, 0.08f, 0.045f, 5}; break; // queen
    case 10: look = {0.95f, 0.26f, 0.07f, 2, 2, 0.08f, 0.035f, 0}; break; // swarmer
    case 11: look = {1.1f, 0.32f, 0.1f, 4, 2, 0.0f, 0.035f, 6}; break;  // lifter
    case 12: look = {1.0f, 0.3f, 0.09f, 2, 2, 0.0f, 0.035f, 1}; break;  // courier
    default: look = {1.0f, 0.3f, 0.09f, 2, 3, 0.08f, 0.035f, 7}; break; // husk
    }
    Rig rig(name);
    float s = look.size * 1.3f;
    // The height of the thorax matches the reach of the legs made further down. In units of s the
    // hip is 0.03 lower, the thigh at 70 degrees drops 0.16 * cos 70 = 0.055 and the shin at a
    // remaining 8 degrees 0.238, together 0.323 of the 0.34 here.
    float legReach = 0.34f * s;
    int thorax = rig.node(-1, "thorax", {0, 0, legReach}, 0, look.extra == 7 ? 10.0f : 0.0f,
                          look.extra == 7 ? 8.0f : 0.0f);
    addSphere(rig.mesh(thorax), rig.skin("drn_shell.mat"), origin, {0.08f * s, 0.1f * s, 0.08f * s}, 8, 5);

    int head = rig.node(thorax, "head", {0, 0.1f * s, 0.02f * s}, -10, 8, 0, {0, 0.04f * s, 0});
    addSphere(rig.mesh(head), rig.skin("drn_shell.mat"), origin, {0.06f * s, 0.055f * s, 0.055f * s}, 8, 4);
    for (int side = -1; side <= 1; side += 2) {
        if (look.extra == 2 && side > 0)
            continue;  // the spotter has one great lens instead of a pair of eyes
        float e = look.eye * s;
        // The single lens is centred, while a pair sits 0.04 to either side. The skip above leaves
        // the whole pass, so a drone with the lens also has just one antenna, the left.
        float ex = look.extra == 2 ? 0 : side * 0.04f * s;
        addSphere(rig.mesh(head), rig.skin("drn_eye.mat"), {ex, 0.035f * s, 0.02f * s}, {e, e, e}, 6, 4);
        int feeler = rig.node(head, "antenna", {side * 0.025f * s, 0.03f * s, 0.05f * s}, side * -25.0f, -30,
                              -side * 15.0f, {0, 0, 0.05f * s});
        addCylinder(rig.mesh(feeler), rig.skin("drn_leg.mat"), {0, 0, -0.05f * s}, Axis::z, 0.1f * s, 0.004f,
                    0.003f, 4);
        int tip = rig.node(feeler, "antenna_tip", {0, 0, 0.1f * s}, 0, 40, 0);
        addCone(rig.mesh(tip), rig.skin("drn_band.mat"), origin, Axis::z, 0.06f * s, 0.006f * s, 4);
    }

    // Abdomen: a chain of banded segments drooping behind, ending in the sting.
    int prev = thorax;
    vertex at = {0, -0.09f * s, -0.01f * s};
    for (int k = 0; k < look.segments; k++) {
        // Segments shrink by 12 percent of the first one's radius each. A segment's sphere reaches
        // from 0.3 r before its joint to 1.9 r behind it, and the next joint is at 1.6 r, so
        // neighbours overlap and the chain shows no gaps when it bends.
        float r = look.abdomen * s * (1.0f - 0.12f * float(k));
        prev = rig.node(prev, "abdomen", at, k % 2 ? 4.0f : -4.0f, look.extra == 7 ? 16.0f : 10.0f, 0,
                        {0, -r * 0.8f, 0});
        addSphere(rig.mesh(prev), rig.skin(k % 2 ? "drn_shell.mat" : "drn_band.mat"), origin,
                  {r, r * 1.1f, r * 0.9f}, 8, 4);
        at = {0, -r * 1.6f, 0};
    }
    // After the loop at is the rear end of the last segment and prev that segment, so the sting
    // follows the number of segments by itself. The negative length makes the cone point backward
    // along y.
    if (look.sting > 0) {
        int sting = rig.node(prev, "sting", at, 0, -10, 0);
        addCone(rig.mesh(sting), rig.skin("drn_leg.mat"), {0, 0.01f, 0}, Axis::y, -look.sting * s, 0.018f * s,
                6);
    }

    // Wings: raised (roll) and swept back (yaw); the honeycomb lets the background through.
    for (int w = 0; w < look.wings; w++) {
        for (int side = -1; side <= 1; side += 2) {
            if (look.extra == 7 && side > 0 && w == 0)
                continue;  // the husk has lost a wing
            // The first pair is swept by 20 degrees and the second by 45. The pivot of half the
            // wing's length puts its root at the thorax, so yaw and roll turn it about the
            // shoulder; the sign of side mirrors both.
            float sweep = float(20 + 25 * w);
            int wing = rig.node(thorax, side > 0 ? "right_wing" : "left_wing",
                                {side * 0.05f * s, -0.01f * s, 0.07f * s}, side * sweep, 0, -side * 22.0f,
                                {side * look.wingLength * 0.5f * s, 0, 0});
            addPanel(rig.mesh(wing), rig.skin("drn_wing.mat"), origin, Facing::top, look.wingLength * s,
                     0.12f * s);
        }
    }

    // Six legs, each a thigh out and a shin down to the ground.
    for (int pair = 0; pair < 3; pair++) {
        for (int side = -1; side <= 1; side += 2) {
            // The pairs stand at 0.05, 0 and -0.05 along the body, and the yaw of the thigh fans
            // them out, with the middle pair at 0. The 4-sided limbs without balls keep the mesh
            // small.
            float y = (0.05f - 0.05f * float(pair)) * s;
            float upper = 0.16f * s, lower = 0.24f * s;
            int thigh =
                addLimb(rig, thorax, "leg", {side * 0.06f * s, y, -0.03f * s}, upper, 0.012f * s, 0.01f * s,
                        rig.skin("drn_leg.mat"), side * float(pair - 1) * -20.0f, 0, -side * 70.0f, false, 4);
            addLimb(rig, thigh, "shin", {0, 0, -upper}, lower, 0.01f * s, 0.006f * s, rig.skin("drn_leg.mat"),
                    0, 0, side * 78.0f, false, 4);
        }
    }

    switch (look.extra) {
    case 1: {
        int pod = rig.node(thorax, "cargo_pod", {0, -0.02f * s, -0.1f * s}, 0, 0, 0, {0, 0, -0.04f * s});
        addBox(rig.mesh(pod), rig.skin("drn_pod.mat"), origin, {0.12f * s, 0.16f * s, 0.08f * s});
        break;
    }
    // Cargo-lifting claws and mending tools use the same pair of arms; the fixture at the end is
    // what differs between them.
    case 3: case 6:
        for (int side = -1; side <= 1; side += 2) {
            int arm = addLimb(rig, thorax, "tool_arm", {side * 0.05f * s, 0.08f * s, -0.03f * s}, 0.12f * s,
                              0.014f * s, 0.012f * s, rig.skin("drn_leg.mat"), 0, 70, -side * 15.0f);
            int tool =
                rig.node(arm, look.extra == 6 ? "claw" : "tool", {0, 0, -0.12f * s}, 0, 0, side * 20.0f);
            if (look.extra == 6)
                addBox(rig.mesh(tool), rig.skin("drn_pod.mat"), {0, 0, -0.03f}, {0.05f, 0.02f, 0.06f});
            else
                addCone(rig.mesh(tool), rig.skin("drn_band.mat"), origin, Axis::z, -0.06f * s, 0.015f * s, 6);
        }
        break;
    case 4: {
        // A node without a mesh that carries the two wing cases, so its pitch tilts both together
        // while each has a roll of its own.
        int shell = rig.node(thorax, "shell", {0, -0.05f * s, 0.03f * s}, 0, -8, 0);
        for (int side = -1; side <= 1; side += 2) {
            int half = rig.node(shell, "wing_case", {side * 0.05f * s, 0, 0}, 0, 0, -side * 15.0f,
                                {0, -0.05f * s, 0});
            addSphere(rig.mesh(half), rig.skin("drn_pod.mat"), origin, {0.06f * s, 0.14f * s, 0.05f * s}, 8,
                      5);
        }
        break;
    }
    case 5: {
        int crown = rig.node(head, "crown", {0, 0, 0.05f * s}, 0, 0, 0);
        // The prongs rise towards the middle: 2 - |k - 2| is 0, 1, 2, 1 and 0, which gives heights
        // of 0.05, 0.07, 0.09, 0.07 and 0.05 times s.
        for (int k = 0; k < 5; k++)
            addCone(rig.mesh(crown), rig.skin("drn_pod.mat"), {(float(k) - 2) * 0.022f * s, 0, 0}, Axis::z,
                    (0.05f + 0.02f * float(2 - std::abs(k - 2))) * s, 0.012f * s, 5);
        break;
    }
    default: break;
    }
    return rig.model;
}

// ---------------------------------------------------------------------------------------------
// Cloud Barges: airships with a striped envelope, a gondola and propellers.

ModelDesc makeBarge(const std::string &name, int variant)
{
    Rig rig(name);
    bool storm = variant == 1;
    // The gondola is 0.16 high and centred on this node, so at 0.08 its floor is on the ground.
    // Everything else on the barge hangs on it, directly or through another node.
    int gondola = rig.node(-1, "gondola", {0, 0, 0.08f}, 0, 0, 0, {0, 0.02f, 0});
    Skin windows = rig.skin("brg_window.mat", 2, 1);
    addBox(rig.mesh(gondola), rig.skin(storm ? "brg_metal.mat" : "brg_gondola.mat"), origin,
           {0.2f, 0.5f, 0.16f}, &windows);
    // The gondola is 0.2 wide, so its sides are at 0.1; the window panels lie 0.001 outside them
    // to keep the surfaces apart.
    addPanel(rig.mesh(gondola), windows, {0.101f, 0, 0}, Facing::plusX, 0.5f, 0.16f);
    addPanel(rig.mesh(gondola), windows, {-0.101f, 0, 0}, Facing::minusX, 0.5f, 0.16f);

    // Ropes rise from the gondola's corners to the envelope.
    int rigging = rig.node(gondola, "rigging", {0, 0, 0.08f});
    // k % 2 chooses the side and k < 2 the front or rear pair. The tilts take their signs from x
    // and y, so the four ropes are mirror images of one another; a corner moved across an axis
    // gets the right tilt by itself.
    for (int k = 0; k < 4; k++) {
        float x = (k % 2 ? 0.09f : -0.09f), y = (k < 2 ? 0.2f : -0.2f);
        int rope = rig.node(rigging, "rope", {x, y, 0}, 0, y > 0 ? 12.0f : -12.0f, x > 0 ? -14.0f : 14.0f,
                            {0, 0, 0.12f});
        addCylinder(rig.mesh(rope), rig.skin("brg_rope.mat"), {0, 0, -0.12f}, Axis::z, 0.24f, 0.005f, 0.005f,
                    4);
    }

    float envZ = 0.5f;
    int envelope = rig.node(gondola, "envelope", {0, 0, envZ}, 0, storm ? -3.0f : 2.0f, 0);
    addSphere(rig.mesh(envelope), rig.skin("brg_envelope.mat", 2, 1), origin, {0.24f, 0.7f, 0.24f}, 14, 7);
    // Tail fins: the upper one and two at the sides, turned out by roll.
    const float finRolls[] = {0, 110, -110};
    for (float r : finRolls) {
        // Roll turns about y, the envelope's long axis, and the pivot carries the fin out by 0.24,
        // the envelope's radius. One set of numbers thus serves the fins at 0, 110 and -110
        // degrees.
        int fin = rig.node(envelope, "fin", {0, -0.55f, 0}, 0, 0, r, {0, -0.05f, 0.24f});
        addPanel(rig.mesh(fin), rig.skin("brg_fin.mat"), origin, Facing::plusX, 0.22f, 0.16f);
    }
    // Propellers on outriggers, the blades spread round the hub by roll.
    for (int side = -1; side <= 1; side += 2) {
        int outrigger =
            rig.node(gondola, "outrigger", {side * 0.1f, -0.18f, 0.03f}, 0, 0, 0, {side * 0.08f, 0, 0});
        addCylinder(rig.mesh(outrigger), rig.skin("brg_metal.mat"), {-0.08f, 0, 0}, Axis::x, 0.16f, 0.01f,
                    0.01f, 6);
        int hub = rig.node(outrigger, "propeller", {side * 0.18f, -0.03f, 0}, 0, 0, side * 20.0f);
        addCone(rig.mesh(hub), rig.skin("brg_metal.mat"), origin, Axis::y, -0.05f, 0.025f, 8);
        for (int b = 0; b < 3; b++) {
            // The blades share the hub's centre and stand at 0, 120 and 240 degrees. The pivot of
            // 0.06 is half a blade's length, so each starts at the centre.
            int blade = rig.node(hub, "blade", {0, 0, 0}, 0, 0, float(b) * 120, {0, 0, 0.06f});
            addBox(rig.mesh(blade), rig.skin("brg_gondola.mat"), origin, {0.025f, 0.006f, 0.12f});
        }
    }
    if (storm) {
        // Lightning rods along the top and a gun under the bow.
        for (int k = 0; k < 3; k++) {
            // The rods stand at 0.3, 0 and -0.3 along the top and lean by -10, 0 and 10 degrees,
            // in opposite directions at the two ends.
            int rod = rig.node(envelope, "rod", {0, 0.3f - float(k) * 0.3f, 0.22f}, 0, float(k - 1) * 10, 0);
            addCone(rig.mesh(rod), rig.skin("brg_metal.mat"), origin, Axis::z, 0.14f, 0.015f, 6);
        }
        int gun = rig.node(gondola, "gun", {0, 0.27f, -0.03f}, 8, -10, 0);
        addCylinder(rig.mesh(gun), rig.skin("brg_metal.mat"), origin, Axis::y, 0.16f, 0.025f, 0.02f, 8);
    } else {
        int flag = rig.node(gondola, "pennant", {0, -0.25f, 0.05f}, 10, 0, 0, {0, -0.06f, 0});
        addPanel(rig.mesh(flag), rig.skin("brg_fin.mat"), origin, Facing::plusX, 0.12f, 0.06f);
    }
    return rig.model;
}

// ---------------------------------------------------------------------------------------------
// Prism Towers: stacked stone towers crowned with glowing crystals.

ModelDesc makeTower(const std::string &name, int variant)
{
    Rig rig(name);
    // The spire has more but lower sections, and the shafts come out equally tall: 5 * 0.16 and 4
    // * 0.2 are both 0.8.
    int sections = variant == 2 ? 5 : 4;
    float radius = 0.24f, height = variant == 2 ? 0.16f : 0.2f;
    int base = rig.node(-1, "base", origin);
    addCylinder(rig.mesh(base), rig.skin("twr_brick.mat", 3, 1), origin, Axis::z, 0.06f, radius * 1.25f,
                radius * 1.2f, 12);

    // Each section stands on the one below and is turned a little further (yaw).
    int prev = base;
    // The first section stands on the base, which is 0.06 high. The later ones are children of the
    // section below and are placed at its height, so z changes after the first pass.
    float z = 0.06f;
    std::vector<int> levels;
    for (int k = 0; k < sections; k++) {
        float r = radius * (1.0f - 0.1f * float(k));
        // The ruin leans from its third section on. As the sections are nested, the leans add up,
        // and so do the yaws: 0, 8, 16 and 24 degrees of turn leave the fourth section at 48.
        bool broken = variant == 5 && k >= 2;
        prev = rig.node(prev, "section", {0, 0, z}, float(k) * 8, broken ? 4.0f : 0.0f, broken ? 7.0f : 0.0f,
                        {0, 0, 0});
        addCylinder(rig.mesh(prev), rig.skin(k % 2 ? "twr_window.mat" : "twr_brick.mat", 3, 1), origin,
                    Axis::z, height, r, r * 0.95f, 12);
        levels.push_back(prev);
        z = height;
    }
    // The upper radius of the last section, worked out again from the loop's formula: 0.24 * 0.7 *
    // 0.95 = 0.16 for four sections and 0.137 for five. Roofs and lanterns are sized by it, so a
    // change to the taper has to be made in both places.
    float topR = radius * (1.0f - 0.1f * float(sections - 1)) * 0.95f;

    // A balcony with a railing one can see through.
    int balcony = rig.node(levels[1], "balcony", {0, 0, height}, 0, 0, 0);
    addCylinder(rig.mesh(balcony), rig.skin("twr_metal.mat"), {0, 0, -0.015f}, Axis::z, 0.015f, radius * 1.2f,
                radius * 1.2f, 12);
    addCylinder(rig.mesh(balcony), rig.skin("twr_rail.mat", 4, 1), origin, Axis::z, 0.06f, radius * 1.2f,
                radius * 1.2f, 16, false);
    // A flag on a leaning pole at the balcony's edge.
    int pole = rig.node(balcony, "flag_pole", {radius * 1.1f, -radius * 0.4f, 0}, 0, 6, -10, {0, 0, 0.12f});
    addCylinder(rig.mesh(pole), rig.skin("twr_metal.mat"), {0, 0, -0.12f}, Axis::z, 0.24f, 0.006f, 0.005f, 4);
    int flag = rig.node(pole, "flag", {0, 0, 0.2f}, 30, 0, 0, {0, 0.05f, 0});
    addPanel(rig.mesh(flag), rig.skin("twr_roof.mat"), origin, Facing::plusX, 0.1f, 0.06f);

    int top = levels.back();
    switch (variant) {
    case 0: case 6: {  // prism (and mirror): a roof and a tilted crystal
        int roof = rig.node(top, "roof", {0, 0, height}, 0, 0, 0);
        addCone(rig.mesh(roof), rig.skin("twr_roof.mat"), origin, Axis::z, 0.12f, topR * 1.15f, 12);
        // Two four-sided cones joined at the base, the lower with a negative length, make a double
        // pyramid. Its lower tip is 0.1 below a pivot of 0.02, so at 0.2 it stands at about 0.12,
        // the roof's tip.
        int crystal = rig.node(roof, "crystal", {0, 0, 0.2f}, 45, 0, 15, {0, 0, 0.02f});
        addCone(rig.mesh(crystal), rig.skin("twr_crystal.mat"), origin, Axis::z, 0.12f, 0.07f, 4);
        addCone(rig.mesh(crystal), rig.skin("twr_crystal.mat"), origin, Axis::z, -0.1f, 0.07f, 4);
        if (variant == 6) {
            // A mirror on a bracket out in front, tilted up to catch the sky.
            int bracket = rig.node(top, "bracket", {0, topR, height * 0.6f}, 0, 0, 0, {0, 0.05f, 0});
            addCylinder(rig.mesh(bracket), rig.skin("twr_metal.mat"), {0, -0.05f, 0}, Axis::y, 0.1f, 0.012f,
                        0.012f, 6);
            int mirror = rig.node(bracket, "mirror", {0, 0.11f, 0}, -15, 35, 0, {0, 0.012f, 0});
            Skin glass = rig.skin("twr_crystal.mat");
            addBox(rig.mesh(mirror), rig.skin("twr_metal.mat"), origin, {0.26f, 0.02f, 0.18f}, &glass);
        }
        break;
    }
    case 1: {  // beacon: a caged lamp with a turning shutter
        // The pivot raises the lamp and its grille by 0.08, so the grille reaches from 0 to 0.16,
        // where the cap is placed. The shutter is a child at the lantern's axis, so its yaw
        // carries the panel round the lamp.
        int lantern = rig.node(top, "lantern", {0, 0, height}, 0, 0, 0, {0, 0, 0.08f});
        addSphere(rig.mesh(lantern), rig.skin("twr_crystal.mat"), origin, {0.07f, 0.07f, 0.07f}, 8, 4);
        addCylinder(rig.mesh(lantern), rig.skin("twr_rail.mat", 4, 2), {0, 0, -0.08f}, Axis::z, 0.16f, topR,
                    topR, 12, false);
        int shutter = rig.node(lantern, "shutter", {0, 0, 0}, 30, 0, 0, {0, 0, 0.08f});
        addPanel(rig.mesh(shutter), rig.skin("twr_metal.mat"), {0, topR * 0.8f, 0}, Facing::front, 0.1f,
                 0.14f);
        int cap = rig.node(lantern, "cap", {0, 0, 0.16f}, 0, 0, 0);
        addCone(rig.mesh(cap), rig.skin("twr_roof.mat"), origin, Axis::z, 0.08f, topR * 1.1f, 12);
        break;
    }
    case 2: {  // spire: a tall pointed roof
        int roof = rig.node(top, "spire", {0, 0, height}, 0, 0, 0);
        addCone(rig.mesh(roof), rig.skin("twr_roof.mat", 2, 2), origin, Axis::z, 0.28f, topR * 1.1f, 12);
        int orb = rig.node(roof, "spire_orb", {0, 0, 0.26f}, 0, 0, 0, {0, 0, 0.02f});
        addSphere(rig.mesh(orb), rig.skin("twr_crystal.mat"), origin, {0.025f, 0.025f, 0.025f}, 6, 3);
        break;
    }
    case 3: {  // ward: rings of runes turning round a crystal
        int crystal = rig.node(top, "crystal", {0, 0, height + 0.12f}, 0, 0, 0);
        addSphere(rig.mesh(crystal), rig.skin("twr_crystal.mat"), origin, {0.06f, 0.06f, 0.1f}, 8, 6);
        // Each ring is a child of the one before, starting from the crystal, so their turns build
        // on one another. The radii of 0.13, 0.11 and 0.09 stay inside each other and outside the
        // crystal's 0.06.
        int ring = crystal;
        for (int k = 0; k < 3; k++) {
            ring = rig.node(ring, "ward_ring", origin, float(k) * 30, k == 1 ? 50.0f : 0.0f,
                            k == 2 ? 50.0f : 20.0f);
            float r = 0.13f - 0.02f * float(k);
            addCylinder(rig.mesh(ring), rig.skin("twr_rail.mat", 4, 1), {0, 0, -0.015f}, Axis::z, 0.03f, r, r,
                        16, false);
        }
        break;
    }
    case 4: {  // relay: dishes on a mast
        int mast = rig.node(top, "mast", {0, 0, height}, 0, 0, 0, {0, 0, 0.12f});
        addCylinder(rig.mesh(mast), rig.skin("twr_metal.mat"), {0, 0, -0.12f}, Axis::z, 0.24f, 0.015f, 0.012f,
                    6);
        for (int k = 0; k < 2; k++) {
            int dish = rig.node(mast, "dish", {0, 0, 0.08f + 0.1f * float(k)}, float(k) * 140 - 20, -20, 0,
                                {0, 0.03f, 0});
            addCone(rig.mesh(dish), rig.skin("twr_metal.mat"), origin, Axis::y, -0.04f, 0.08f, 12);
            addCylinder(rig.mesh(dish), rig.skin("twr_crystal.mat"), origin, Axis::y, 0.05f, 0.006f, 0.006f,
                        4);
        }
        break;
    }
    default: {  // ruin: a fallen block at the foot of the broken tower
        // Top-level nodes, so the blocks lie on the ground by themselves and do not take part in
        // the tower's lean.
        int block = rig.node(-1, "fallen_stone", {0.3f, 0.2f, 0.05f}, 35, 0, 20, {0, 0, 0.01f});
        addBox(rig.mesh(block), rig.skin("twr_brick.mat"), origin, {0.14f, 0.12f, 0.1f});
        int block2 = rig.node(-1, "fallen_stone", {-0.32f, -0.1f, 0.04f}, -20, 10, 0);
        addBox(rig.mesh(block2), rig.skin("twr_window.mat"), origin, {0.12f, 0.1f, 0.08f});
        break;
    }
    }
    return rig.model;
}

// ---------------------------------------------------------------------------------------------
// Old Relics: an orb in gimbal rings on a pedestal, and a stone idol.

ModelDesc makeOrb(const std::string &name)
{
    Rig rig(name);
    int base = rig.node(-1, "pedestal", origin);
    // This reference is good while the pedestal's mesh is the last one created, so its three
    // shapes are added before the orb's mesh is made. They are stacked: 0.08 of foot, 0.32 of
    // shaft and 0.05 of bowl put the rim at 0.45, where the claws are attached.
    MeshDesc &m = rig.mesh(base);
    addCylinder(m, rig.skin("rel_stone.mat", 3, 1), origin, Axis::z, 0.08f, 0.26f, 0.24f, 12);
    addCylinder(m, rig.skin("rel_stone.mat", 2, 2), {0, 0, 0.08f}, Axis::z, 0.32f, 0.09f, 0.07f, 10);
    addCylinder(m, rig.skin("rel_gold.mat"), {0, 0, 0.4f}, Axis::z, 0.05f, 0.08f, 0.16f, 12);
    int orb = rig.node(base, "orb", {0, 0, 0.64f}, 20, 0, 0, {0, 0, 0});
    addSphere(rig.mesh(orb), rig.skin("rel_orb.mat"), origin, {0.13f, 0.13f, 0.13f}, 12, 7);
    // Three gimbal rings, each hung in the one before on a turned axis.
    int ring = orb;
    const float pitches[] = {70, 0, 50}, rolls[] = {0, 70, 30};
    for (int k = 0; k < 3; k++) {
        // Radii of 0.24, 0.205 and 0.17 nest the rings in one another and clear the orb's 0.13. A
        // ring's angles are counted from the ring around it.
        float r = 0.24f - 0.035f * float(k);
        ring = rig.node(ring, "gimbal", origin, float(k) * 25, pitches[k], rolls[k]);
        addCylinder(rig.mesh(ring), rig.skin("rel_ring.mat", 6, 1), {0, 0, -0.012f}, Axis::z, 0.024f, r, r,
                    20, false);
    }
    // Gold claws round the rim of the bowl hold the orb.
    for (int k = 0; k < 4; k++) {
        // The claw node has no mesh and does nothing but turn by 0, 90, 180 and 270 degrees at the
        // rim's height. The tip is offset along its x axis, which sets the four round the bowl
        // without any trigonometry.
        int claw = rig.node(base, "claw", {0, 0, 0.45f}, float(k) * 90, 0, 0);
        int tip = rig.node(claw, "claw_tip", {0.15f, 0, 0}, 0, 0, -30, {0, 0, 0.04f});
        addCone(rig.mesh(tip), rig.skin("rel_gold.mat"), {0, 0, -0.04f}, Axis::z, 0.1f, 0.02f, 6);
    }
    return rig.model;
}

// Seats a stone figure on a plinth. The figure comes from buildHuman, built in a Rig of its own
// and then copied in, because buildHuman makes the hips a top-level node and has no way to hang
// them on another one. The pose is changed after the copy.
ModelDesc makeIdol(const std::string &name)
{
    Rig rig(name);
    int plinth = rig.node(-1, "plinth", origin);
    addBox(rig.mesh(plinth), rig.skin("rel_stone.mat", 2, 1), {0, 0, 0.06f}, {0.5f, 0.4f, 0.12f});
    addBox(rig.mesh(plinth), rig.skin("rel_gold.mat", 4, 1), {0, 0, 0.125f}, {0.52f, 0.42f, 0.01f});

    // A squat seated figure of stone on the plinth.
    int seat = rig.node(plinth, "figure", {0, 0, 0.13f});
    HumanLook look;
    look.height = 0.85f;
    look.girth = 1.5f;
    look.headSize = 1.4f;
    look.coat = look.legs = look.boots = look.hands = "rel_carved.mat";
    look.face = "rel_face.mat";
    look.armSpread = 0;
    look.rightSwing = look.leftSwing = 55;
    look.elbow = 70;
    look.headTurn = 0;
    look.stride = 0;
    Rig body(name);
    Human h = buildHuman(body, look);
    // Graft the figure under the seat: the body's own nodes follow the plinth's in the list.
    int offset = int(rig.model.nodes.size());
    // The nodes are copied by value with their links moved by offset, leaving -1 alone. The plinth
    // and the seat come first, so offset is 2 and the hips, node 0 in body, become node 2.
    for (NodeDesc n : body.model.nodes) {
        auto shift = [&](int32_t &id) { if (id != -1) id += offset; };
        shift(n.childId);
        shift(n.siblingId);
        shift(n.parentId);
        if (n.meshId != -1) {
            int32_t meshId = int32_t(rig.model.meshes.size());
            MeshDesc mesh = body.model.meshes[size_t(n.meshId)];
            // Faces refer to the material list of body, so each index is translated by name
            // through rig.skin, which adds the material if need be. The carved stone is 0 in body
            // and becomes 2 here, after the plinth's stone and gold.
            for (FaceDesc &f : mesh.faces)
                f.materialIndex = rig.skin(body.model.materials[size_t(f.materialIndex)]).material;
            rig.model.meshes.push_back(mesh);
            n.meshId = meshId;
        }
        rig.model.nodes.push_back(n);
    }
    // The root had no parent, so the shift left its link at -1 and it has to be joined to the seat
    // by hand, in both directions. Assigning childId directly is enough because the seat has no
    // other child.
    rig.model.nodes[size_t(offset)].parentId = seat;
    rig.model.nodes[size_t(seat)].childId = offset;
    // The figure kneels: its hips sit low, the legs fold forward.
    rig.model.nodes[size_t(offset)].position.z = 0.17f;
    // Finds the leg nodes by the names buildHuman gives them, so renaming them there would leave
    // the idol standing. The pitches of 80 and -80 cancel, which puts the thighs nearly level and
    // the shins upright again.
    for (NodeDesc &n : rig.model.nodes) {
        if (n.name == "right_thigh" || n.name == "left_thigh")
            n.pitch = 80;
        if (n.name == "right_shin" || n.name == "left_shin")
            n.pitch = -80;
    }
    // Glowing eyes in a crown band.
    int crown =
        rig.node(h.head + offset, "crown", {0, 0, 0.035f * look.height + h.headRadius * 1.7f}, 0, 0, 0);
    addCylinder(rig.mesh(crown), rig.skin("rel_gold.mat", 4, 1), origin, Axis::z, 0.05f, h.headRadius * 0.8f,
                h.headRadius * 0.95f, 12);
    return rig.model;
}

// ---------------------------------------------------------------------------------------------

// The group of a catalogue row, and the row's place in it.
void rowGroup(int row, int &group, int &variant)
{
    // The group's number selects the builder in makeSampleModel and the variant its version,
    // counted from the group's first row. A row outside the groups throws, and then neither output
    // is set.
    for (int g = 0; g < numGroups; g++) {
        if (row >= characterGroups[g].firstRow &&
            row < characterGroups[g].firstRow + characterGroups[g].numRows) {
            group = g;
            variant = row - characterGroups[g].firstRow;
            return;
        }
    }
    throw std::out_of_range("no catalogue row " + std::to_string(row));
}

std::string stem(const char *fileName)
{
    std::string s = fileName;
    // Cuts at the last dot. Without a dot rfind gives npos, and substr then returns the whole
    // name.
    return s.substr(0, s.rfind('.'));
}

}  // namespace

// Makes the model of one catalogue row, named after its file without the extension. The builders
// are chosen by the group's position, so the order of the cases has to match the order of
// characterGroups.
ModelDesc makeSampleModel(int row)
{
    int group, variant;
    rowGroup(row, group, variant);
    std::string name = stem(characterNames[row][0]);
    ModelDesc model;
    switch (group) {
    case 0: model = makeRanger(name, variant); break;
    case 1: model = makeSkarrow(name, variant); break;
    case 2: model = makeShoal(name, variant); break;
    case 3: model = makeStrider(name, variant); break;
    case 4: model = makeRover(name, variant); break;
    case 5: model = makeLampFolk(name, variant); break;
    case 6: model = makeDrone(name, variant); break;
    // This group covers two families: its first four rows are grazers, and the rows after them
    // count from 0 again for makeFen, so variant 4 is the stalker.
    case 7: model = variant < 4 ? makeGrazer(name, variant) : makeFen(name, variant - 4); break;
    case 8: model = makeBarge(name, variant); break;
    case 9: model = makeTower(name, variant); break;
    case 10: model = makeGuard(name, variant); break;
    default: model = variant == 0 ? makeOrb(name) : makeIdol(name); break;
    }
    // Done here for the finished meshes, so that the builders can add shapes without caring about
    // shared corners. It comes before the model is handed on and written, as it changes the
    // meshes.
    for (MeshDesc &mesh : model.meshes)
        mergeVertices(mesh);
    fillModelStretches(model, uint32_t(row));
    return model;
}

// Returns the files in a fixed order: models by row, materials by first use, then colormaps by
// first use. samplegen deals them out to the archives by their position, so a change of order
// moves files between archives. Materials come from the finished models, so an image in the table
// that no model uses is not written.
std::vector<SampleFile> makeSampleFiles()
{
    std::vector<SampleFile> files;
    std::vector<std::string> materials;
    std::set<std::string> seenMaterials;
    for (int row = 0; row < numCharacters; row++) {
        ModelDesc model = makeSampleModel(row);
        // The set answers whether a name is new, and the vector keeps the order of first use,
        // which the set, being sorted, would lose.
        for (const std::string &m : model.materials)
            if (seenMaterials.insert(m).second)
                materials.push_back(m);
        files.push_back({characterNames[row][0], write3do(model, 0)});
    }
    for (const std::string &m : materials) {
        const MaterialRecipe &recipe = findMaterial(m);
        IndexImage image(recipe.width, recipe.height);
        recipe.paint(image);
        MatDesc mat = toMat(image);
        // The material's position in the list, taken from the address of the element. This relies
        // on m being a reference into materials and on the vector staying unchanged during the
        // loop; with a copy the subtraction would be meaningless.
        fillMaterialStretches(mat, uint32_t(&m - materials.data()));
        files.push_back({m, writeMAT(mat, 0)});
    }
    std::set<std::string> seenColormaps;
    for (int row = 0; row < numCharacters; row++) {
        std::string name = characterNames[row][1];
        // Several rows may share a colormap, and only the first of them produces the file.
        if (!seenColormaps.insert(name).second)
            continue;
        const ColormapRecipe *recipe = nullptr;
        for (const ColormapRecipe &c : colormapRecipes)
            if (name == c.name)
                recipe = &c;
        // The catalogue names a colormap the table does not have; stopping here keeps an
        // incomplete sample set from being returned.
        if (!recipe)
            throw std::logic_error("no colours for colormap " + name);
        // The name has been inserted already, so the size of the set numbers the colormaps 1, 2, 3
        // and so on in order of first use.
        files.push_back({name, colormapFile(makeColormap(*recipe), uint32_t(seenColormaps.size()))});
    }
    return files;
}
