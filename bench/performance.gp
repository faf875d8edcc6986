# Draws docs/performance.svg from the CSV that kavro_compare writes: MB/s
# against the CPU count, warm cache, for kavro, its peers and its floors,
# one panel per corpus, the machine and commit from the CSV in the title.
#
#   build/kavro_compare --csv docs/performance.csv
#   gnuplot bench/performance.gp
#
# Other files: gnuplot -e "csv='F.csv'; svg='F.svg'" bench/performance.gp
# (Debian: gnuplot-nox).

if (!exists("csv")) csv = "docs/performance.csv"
if (!exists("svg")) svg = "docs/performance.svg"

machine = system("sed -n 's/^# machine: //p' '" . csv . "'")
commit = system("sed -n 's/^# commit: //p' '" . csv . "'")

array corpora[5] = ["exe", "text", "random", "zeros", "letters"]
array tools[7] = ["kavro to file", "kavro to /dev/null", "GNU strings", "llvm-strings", \
                  "read floor", "scan floor", "write floor"]

set terminal svg size 1260,800 dynamic noenhanced font "sans,12" background "white"
set output svg
set datafile separator ","

# kavro solid, the peers dotted, the floors dashed.
set style line 1 lc rgb "#1b5fa8" lw 2.5 pt 7 ps 0.8 dt 1
set style line 2 lc rgb "#12a4a4" lw 2.5 pt 5 ps 0.8 dt 1
set style line 3 lc rgb "#c0392b" lw 2 pt 9 ps 1 dt 3
set style line 4 lc rgb "#e67e22" lw 2 pt 11 ps 1 dt 3
set style line 5 lc rgb "#555555" lw 1.5 pt 1 ps 0.8 dt 2
set style line 6 lc rgb "#27ae60" lw 1.5 pt 2 ps 0.8 dt 2
set style line 7 lc rgb "#8e44ad" lw 1.5 pt 3 ps 0.8 dt 2

# A row of the corpus and tool, warm; anything else is left out.
pick(c, t) = strcol(1) eq c && strcol(3) eq "warm" && strcol(5) eq t

set multiplot layout 2,3 title sprintf("kavro_compare: MB/s of the corpus against the CPU count, warm page cache\n%s, commit %s", machine, commit)
set logscale xy 2
set logscale y 10
set xrange [0.8:20]
set xtics ("1" 1, "2" 2, "4" 4, "8" 8, "15" 15)
set format y "%.0f"
set grid xtics ytics mytics lc rgb "#dddddd"
set xlabel "CPUs"
set ylabel "MB/s"
unset key
do for [c = 1:5] {
    set title corpora[c]
    rows = int(system("grep -c '^" . corpora[c] . ",' '" . csv . "'"))
    if (rows > 0) {
        plot for [t = 1:7] csv using (pick(corpora[c], tools[t]) ? $4 : NaN):6 \
            with linespoints ls t title tools[t]
    } else {
        # A corpus left out of the run (kavro_compare --only) keeps its cell.
        set label 1 "not in this run" at graph 0.5, 0.5 center
        set yrange [1:10]
        plot 100 notitle
        unset label 1
        set yrange [*:*]
    }
}

# The sixth cell holds the key alone.
unset title
unset border
unset tics
unset grid
unset xlabel
unset ylabel
unset logscale
set xrange [0:1]
set yrange [0:1]
set key center center box spacing 1.4
plot for [t = 1:7] NaN with linespoints ls t title tools[t]
unset multiplot
