# Frames per second per implementation, one cluster per figure (log scale).
# gnuplot -e "datafile='...'; outfile='...'" chart.gp
set terminal pngcairo size 1400,650 font ",10"
set output outfile
set title "Korvane client: frames per second (median of runs; higher is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y
set format y "10^{%L}"
set yrange [100:*]
set grid ytics
set ylabel "frames per second"
set xtics rotate by -25 scale 0
# Top right: the echo figures stay far below the top, the bulk bars do not.
set key top right
set datafile missing "-"
plot datafile using 2:xtic(1) title "korvane.dll", \
     "" using 3 title "plain Winsock loop", \
     "" using 4 title "asio", \
     "" using 5 title "bulk read / write (limit)"
