// What three.js shows of a glTF: its triangles and the box around them in world space, as its
// renderer places every vertex. Loaded after three.js, its GLTFLoader and a script that sets
// MODEL_BASE64 to the .glb's bytes; the result goes as JSON into the page's <pre id="result">
// ({"triangles": n, "low": [x, y, z], "high": [x, y, z], "meshes": n, "skinned": n,
// "instanced": n}, or {"error": "..."}), where headless Chromium's --dump-dom shows it.
//
// Skinned meshes are placed as the renderer's skinning shader places them (the bind matrix, the
// skeleton's bone matrices by the vertex's weights, the inverse bind matrix, then the mesh's
// world matrix). Debian's three.js (r111) draws an instanced node (EXT_mesh_gpu_instancing) as
// one copy, so its instances are added here as later three.js versions add them: one copy of the
// node's primitives per instance, at node world x T x R x S of the instance. Textures that do not
// load are left out, as later versions leave them out.
'use strict';

(function () {
    function show(result) {
        document.getElementById('result').textContent = JSON.stringify(result);
    }

    function bytesOf(base64) {
        var text = atob(base64);
        var bytes = new Uint8Array(text.length);
        for (var i = 0; i < text.length; i++)
            bytes[i] = text.charCodeAt(i);
        return bytes.buffer;
    }

    // Component k of element i of an attribute, normalised integers as the numbers they stand for.
    // (Interleaved attributes, as quantised files hold them, keep their array in their data.)
    function component(attribute, i, k) {
        var v = [attribute.getX, attribute.getY, attribute.getZ, attribute.getW][k].call(attribute, i);
        if (!attribute.normalized)
            return v;
        var a = attribute.isInterleavedBufferAttribute ? attribute.data.array : attribute.array;
        if (a instanceof Int8Array) return Math.max(v / 127, -1);
        if (a instanceof Uint8Array) return v / 255;
        if (a instanceof Int16Array) return Math.max(v / 32767, -1);
        if (a instanceof Uint16Array) return v / 65535;
        return v;
    }

    // node object -> the instance matrices of its EXT_mesh_gpu_instancing.
    function instanceMatrices(parser) {
        var json = parser.json, pending = [];
        (json.nodes || []).forEach(function (nodeDef, index) {
            var ext = nodeDef.extensions && nodeDef.extensions.EXT_mesh_gpu_instancing;
            if (!ext || nodeDef.mesh === undefined)
                return;
            var names = ['TRANSLATION', 'ROTATION', 'SCALE'];
            var loads = [parser.getDependency('node', index)];
            names.forEach(function (name) {
                var a = ext.attributes && ext.attributes[name];
                loads.push(a === undefined ? Promise.resolve(null) : parser.getDependency('accessor', a));
            });
            pending.push(Promise.all(loads).then(function (got) {
                var node = got[0], t = got[1], r = got[2], s = got[3];
                var count = (t || r || s).count, list = [];
                for (var i = 0; i < count; i++) {
                    var p = new THREE.Vector3(), q = new THREE.Quaternion(), z = new THREE.Vector3(1, 1, 1);
                    if (t) p.set(component(t, i, 0), component(t, i, 1), component(t, i, 2));
                    if (r) q.set(component(r, i, 0), component(r, i, 1), component(r, i, 2), component(r, i, 3));
                    if (s) z.set(component(s, i, 0), component(s, i, 1), component(s, i, 2));
                    list.push(new THREE.Matrix4().compose(p, q, z));
                }
                // The node's primitives: the node itself, or the first children of its group.
                var primitives = json.meshes[nodeDef.mesh].primitives.length;
                var meshes = node.isMesh ? [node] : node.children.slice(0, primitives);
                return meshes.map(function (m) { return [m, list]; });
            }));
        });
        return Promise.all(pending).then(function (lists) {
            var byMesh = new Map();
            lists.forEach(function (pairs) {
                pairs.forEach(function (pair) { byMesh.set(pair[0], pair[1]); });
            });
            return byMesh;
        });
    }

    function measure(gltf, instances) {
        var scene = gltf.scene || gltf.scenes[0];
        scene.updateMatrixWorld(true);
        var out = {triangles: 0, low: [Infinity, Infinity, Infinity], high: [-Infinity, -Infinity, -Infinity],
                   meshes: 0, skinned: 0, instanced: 0};
        var p = new THREE.Vector3(), s = new THREE.Vector4(), sum = new THREE.Vector4();
        var bone = new THREE.Matrix4(), place = new THREE.Matrix4();
        scene.traverse(function (o) {
            if (!o.isMesh)
                return;
            var g = o.geometry, position = g.attributes.position;
            var corners = g.index ? g.index.count : position.count;
            var triangles;
            if (o.drawMode === THREE.TriangleStripDrawMode || o.drawMode === THREE.TriangleFanDrawMode)
                triangles = Math.max(corners - 2, 0);
            else
                triangles = Math.floor(corners / 3);
            var used = [];
            for (var c = 0; c < corners; c++)
                used.push(g.index ? g.index.getX(c) : c);
            var local = used.map(function (i) {
                return new THREE.Vector3(component(position, i, 0), component(position, i, 1), component(position, i, 2));
            });
            if (o.isSkinnedMesh) {
                out.skinned++;
                o.skeleton.update();
                var joints = g.attributes.skinIndex, weights = g.attributes.skinWeight;
                local = used.map(function (i, k) {
                    s.set(local[k].x, local[k].y, local[k].z, 1).applyMatrix4(o.bindMatrix);
                    sum.set(0, 0, 0, 0);
                    for (var j = 0; j < 4; j++) {
                        var w = component(weights, i, j);
                        if (w === 0)
                            continue;
                        bone.fromArray(o.skeleton.boneMatrices, component(joints, i, j) * 16);
                        sum.addScaledVector(s.clone().applyMatrix4(bone), w);
                    }
                    sum.applyMatrix4(o.bindMatrixInverse);
                    return new THREE.Vector3(sum.x, sum.y, sum.z);
                });
            }
            var copies = instances.get(o) || [new THREE.Matrix4()];
            if (instances.has(o))
                out.instanced++;
            out.meshes++;
            copies.forEach(function (m) {
                out.triangles += triangles;
                place.multiplyMatrices(o.matrixWorld, m);
                local.forEach(function (v) {
                    p.copy(v).applyMatrix4(place);
                    ['x', 'y', 'z'].forEach(function (axis, a) {
                        out.low[a] = Math.min(out.low[a], p[axis]);
                        out.high[a] = Math.max(out.high[a], p[axis]);
                    });
                });
            });
        });
        return out;
    }

    // A texture that does not load (a file beside the glTF, which this page cannot reach, or a
    // URI that names nothing) leaves its material untextured, as later three.js versions load
    // the geometry without it; Debian's refuses the whole file. The geometry is what is measured.
    var load = THREE.TextureLoader.prototype.load;
    THREE.TextureLoader.prototype.load = function (url, onLoad, onProgress, onError) {
        var texture;
        texture = load.call(this, url, onLoad, onProgress, function () {
            if (onLoad)
                onLoad(texture);
        });
        return texture;
    };

    try {
        var loader = new THREE.GLTFLoader();
        loader.parse(bytesOf(MODEL_BASE64), '', function (gltf) {
            instanceMatrices(gltf.parser).then(function (instances) {
                show(measure(gltf, instances));
            }).catch(function (e) { show({error: String(e)}); });
        }, function (e) { show({error: String(e && e.message || e)}); });
    } catch (e) {
        show({error: String(e)});
    }
})();
