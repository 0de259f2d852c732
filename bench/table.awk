# Turns the CSV files of the benchmark programs (run with the "min" statistic over repetitions)
# into the rows of scripts/bench.sh's table, tab-separated: path, size, value, unit, reference,
# reference value, target operator, target ratio ("-" where there is none). Also writes the
# per-model figures of the sample catalogue to the file named by the variable switches.
BEGIN { FS = ","; OFS = "\t"; frame = 16.7 }

# Each file starts with its own header; counters are the quoted columns after error_message.
FNR == 1 || $1 == "name" {
    delete column
    for (i = 1; i <= NF; i++) {
        h = $i
        gsub(/"/, "", h)
        column[h] = i
    }
    next
}

{
    name = $1
    gsub(/"/, "", name)
    if (name !~ /_min$/)
        next
    sub(/_min$/, "", name)
    # Settings that Google Benchmark appends to the name.
    gsub(/\/(min_time|iterations):[0-9.]+/, "", name)
    t[name] = $3
    if ("faces" in column) faces[name] = $column["faces"]
    if ("texels" in column) texels[name] = $column["texels"]
    if ("bytes" in column) bytes[name] = $column["bytes"]
    split(name, part, "/")
    if (part[1] == "parse3do") readerSizes[++nReader] = part[2]
    if (part[1] == "texture") textureSizes[++nTexture] = part[2]
    if (part[1] == "frame" && part[2] == "grid") gridSizes[++nGrid] = part[3]
    if (part[1] == "switch") models[++nModels] = part[2]
}

function sortNumbers(a, n,    i, j, v) {
    for (i = 2; i <= n; i++) {
        v = a[i]
        for (j = i - 1; j >= 1 && a[j] + 0 > v + 0; j--)
            a[j + 1] = a[j]
        a[j + 1] = v
    }
}

function mb(b) { return sprintf("%.2f MB", b / 1000000) }

END {
    sortNumbers(readerSizes, nReader)
    for (k = 1; k <= nReader; k++) {
        s = readerSizes[k]
        size = s " faces (" mb(bytes["parse3do/" s]) ")"
        print "3DO reader: parse3do", size, t["parse3do/" s], "ms", "raw read", t["raw_read/" s], "<=", 3
    }
    for (k = 1; k <= nReader; k++) {
        s = readerSizes[k]
        size = s " faces (" mb(bytes["parse3do/" s]) ")"
        print "3DO reader: read3do, file to model", size, t["read3do/" s], "ms", "raw read", t["raw_read/" s], "-", "-"
        print "freeMODL", size, t["freeMODL/" s], "ms", "raw read", t["raw_read/" s], "-", "-"
    }
    sortNumbers(textureSizes, nTexture)
    for (k = 1; k <= nTexture; k++) {
        s = textureSizes[k]
        print "parseMAT + buildTexturePixels", s " x " s, t["texture/" s], "ms", "memcpy", t["memcpy/" s], "-", "-"
    }
    # The texture builder's targets: 3 x memcpy of its output at 256 x 256, 2 x at 1024 x 1024.
    for (k = 1; k <= nTexture; k++) {
        s = textureSizes[k]
        op = s == 256 || s == 1024 ? "<=" : "-"
        bound = s == 256 ? 3 : s == 1024 ? 2 : "-"
        print "buildTexturePixels alone", s " x " s, t["build/" s], "ms", "memcpy", t["memcpy/" s], op, bound
        if (("build.random/" s) in t)
            print "buildTexturePixels alone, random indices", s " x " s, t["build.random/" s], "ms", "memcpy", t["memcpy/" s], op, bound
    }

    for (k = 1; k <= nModels; k++) {
        m = models[k]
        w = "switch/" m
        total += t[w]
        printf "%-20s %7d %9d %9.3f %9.3f %9.3f %9.3f %9.3f\n", m, faces[w], texels[w],
            t["switch.read/" m], t["switch.textures/" m], t["switch.upload/" m], t[w],
            t["frame/" m] >switches
        frames += t["frame/" m]
        if (slowest == "" || t[w] > t["switch/" slowest]) slowest = m
        if (largest == "" || faces[w] > faces["switch/" largest]) largest = m
        if (slowFrame == "" || t["frame/" m] > t["frame/" slowFrame]) slowFrame = m
    }
    if (nModels > 0) {
        w = "switch/" slowest
        size = faces[w] " faces, " texels[w] " texels"
        print "changeCurrentModel, slowest sample (" slowest ")", size, t[w], "ms", "60 Hz frame", frame, "<", 1
        print "  its reading (read3do)", size, t["switch.read/" slowest], "ms", "60 Hz frame", frame, "-", "-"
        print "  its texture building", size, t["switch.textures/" slowest], "ms", "60 Hz frame", frame, "-", "-"
        print "  its GL upload with mipmaps", size, t["switch.upload/" slowest], "ms", "60 Hz frame", frame, "-", "-"
        print "changeCurrentModel, mean of the " nModels " samples", "", total / nModels, "ms", "60 Hz frame", frame, "<", 1
        print "frame, mean of the " nModels " samples", "", frames / nModels, "ms", "60 Hz frame", frame, "<", 1
        print "frame, largest sample (" largest ")", faces["switch/" largest] " faces", t["frame/" largest], "ms", "60 Hz frame", frame, "<", 1
        if (slowFrame != largest)
            print "frame, slowest sample (" slowFrame ")", faces["switch/" slowFrame] " faces", t["frame/" slowFrame], "ms", "60 Hz frame", frame, "<", 1
    }
    sortNumbers(gridSizes, nGrid)
    for (k = 1; k <= nGrid; k++) {
        s = gridSizes[k]
        # The frame's target: 1.5 x the plain vertex-array draw at 100,000 faces.
        print "frame: drawMODL", s " faces", t["frame/grid/" s], "ms", "glDrawArrays", t["glDrawArrays/grid/" s], s == 100000 ? "<=" : "-", s == 100000 ? 1.5 : "-"
        if (("oneBind/grid/" s) in t)
            print "  immediate mode, one bind per mesh", s " faces", t["oneBind/grid/" s], "ms", "glDrawArrays", t["glDrawArrays/grid/" s], "-", "-"
    }
}
