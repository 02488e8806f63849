set terminal svg size 1000,1000 noenhanced font 'Helvetica,12' background '#ffffff'
set output 'bench/results/timings.svg'
set multiplot layout 2,1
set lmargin at screen 0.09
set rmargin at screen 0.58
set logscale xy
set xrange [700:1.4e6]
set xtics ('10³' 1e3, '10⁴' 1e4, '10⁵' 1e5, '10⁶' 1e6)
set ytics ('1 ns' 1e-9, '10 ns' 1e-8, '100 ns' 1e-7, '1 µs' 1e-6, '10 µs' 1e-5, '100 µs' 1e-4, '1 ms' 1e-3, '10 ms' 1e-2, '100 ms' 1e-1, '1 s' 1)
set xlabel 'elements in the structure'
set ylabel 'time per call'
set grid xtics ytics lc rgb '#e2e8f0'
set key at graph 1.04, graph 1 left top Left reverse samplen 2 spacing 1.2
set title 'LinkedList and its peers'
$LinkedList__insertAtBeginning << EOD
1000 1.020297e-08
10000 1.024337e-08
100000 9.935254e-09
1000000 9.889343e-09
EOD
$LinkedList__insertAtBeginning_std__forward_list__push_front << EOD
1000 1.065928e-08
10000 5.133615e-09
100000 5.128753e-09
1000000 5.163582e-09
EOD
$LinkedList__insertAtEnd << EOD
1000 5.010035e-09
10000 5.163449e-09
100000 5.051467e-09
1000000 5.128846e-09
EOD
$LinkedList__insertAtEnd_std__forward_list__insert_after << EOD
1000 4.944061e-09
10000 4.998810e-09
100000 5.015547e-09
1000000 4.997586e-09
EOD
$LinkedList__insertAtEnd_std__list__push_back << EOD
1000 6.013024e-09
10000 6.074819e-09
100000 6.168232e-09
1000000 6.176396e-09
EOD
$LinkedList__deleteFromBeginning << EOD
1000 3.782381e-08
10000 3.864744e-08
100000 3.666035e-08
1000000 3.708060e-08
EOD
$LinkedList__deleteFromBeginning_std__forward_list__pop_front << EOD
1000 3.896942e-08
10000 3.919154e-08
100000 3.900477e-08
1000000 3.720524e-08
EOD
$LinkedList__deleteAtEnd << EOD
1000 1.297024e-06
10000 1.233027e-05
100000 1.251228e-04
1000000 1.293432e-03
EOD
$LinkedList__deleteAtEnd_std__forward_list__erase_after << EOD
1000 1.302587e-06
10000 1.264030e-05
100000 1.281718e-04
1000000 1.721730e-03
EOD
$LinkedList__traverse << EOD
1000 1.845345e-05
10000 1.864115e-04
100000 1.918182e-03
1000000 1.991428e-02
EOD
$LinkedList__traverse_std__forward_list__printed_element_by_element << EOD
1000 1.842611e-05
10000 1.905542e-04
100000 1.948784e-03
1000000 2.073157e-02
EOD
$LinkedList__search << EOD
1000 1.309845e-06
10000 1.271111e-05
100000 1.291288e-04
1000000 1.365493e-03
EOD
$LinkedList__search_std__find_over_std__forward_list << EOD
1000 1.305682e-06
10000 1.277845e-05
100000 1.278254e-04
1000000 1.372716e-03
EOD
plot $LinkedList__insertAtBeginning using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#1d4ed8' title 'LinkedList::insertAtBeginning', \
     $LinkedList__insertAtBeginning_std__forward_list__push_front using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#1d4ed8' title '  peer std::forward_list::push_front', \
     $LinkedList__insertAtEnd using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#c2410c' title 'LinkedList::insertAtEnd', \
     $LinkedList__insertAtEnd_std__forward_list__insert_after using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#c2410c' title '  peer std::forward_list::insert_after', \
     $LinkedList__insertAtEnd_std__list__push_back using 1:2 with linespoints lw 1.5 ps 0.6 dt 3 pt 4 lc rgb '#c2410c' title '  peer std::list::push_back', \
     $LinkedList__deleteFromBeginning using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#15803d' title 'LinkedList::deleteFromBeginning', \
     $LinkedList__deleteFromBeginning_std__forward_list__pop_front using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#15803d' title '  peer std::forward_list::pop_front', \
     $LinkedList__deleteAtEnd using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#be123c' title 'LinkedList::deleteAtEnd', \
     $LinkedList__deleteAtEnd_std__forward_list__erase_after using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#be123c' title '  peer std::forward_list::erase_after', \
     $LinkedList__traverse using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#7c3aed' title 'LinkedList::traverse', \
     $LinkedList__traverse_std__forward_list__printed_element_by_element using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#7c3aed' title '  peer std::forward_list, printed element by element', \
     $LinkedList__search using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#0f172a' title 'LinkedList::search', \
     $LinkedList__search_std__find_over_std__forward_list using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#0f172a' title '  peer std::find over std::forward_list'
set title 'Stack<int> and its peers'
$Stack_int___push << EOD
1000 3.622910e-08
10000 3.649311e-08
100000 3.619984e-08
1000000 3.634291e-08
EOD
$Stack_int___push_std__forward_list__push_front << EOD
1000 3.628639e-08
10000 3.650971e-08
100000 3.650609e-08
1000000 3.626005e-08
EOD
$Stack_int___push_std__stack__push << EOD
1000 3.045733e-08
10000 3.032727e-08
100000 2.987548e-08
1000000 3.045912e-08
EOD
$Stack_int___pop << EOD
1000 3.484734e-08
10000 3.481719e-08
100000 3.479327e-08
1000000 3.485649e-08
EOD
$Stack_int___pop_std__forward_list__pop_front << EOD
1000 3.521672e-08
10000 3.495720e-08
100000 3.465869e-08
1000000 3.481773e-08
EOD
$Stack_int___pop_std__stack__pop << EOD
1000 3.355185e-08
10000 3.074824e-08
100000 3.216545e-08
1000000 2.986951e-08
EOD
$Stack_int___display << EOD
1000 1.904047e-05
10000 1.940759e-04
100000 2.015084e-03
1000000 2.008156e-02
EOD
$Stack_int___display_std__forward_list__printed_element_by_element << EOD
1000 1.924439e-05
10000 1.902787e-04
100000 1.964764e-03
1000000 2.066812e-02
EOD
plot $Stack_int___push using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#1d4ed8' title 'Stack<int>::push', \
     $Stack_int___push_std__forward_list__push_front using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#1d4ed8' title '  peer std::forward_list::push_front', \
     $Stack_int___push_std__stack__push using 1:2 with linespoints lw 1.5 ps 0.6 dt 3 pt 4 lc rgb '#1d4ed8' title '  peer std::stack::push', \
     $Stack_int___pop using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#c2410c' title 'Stack<int>::pop', \
     $Stack_int___pop_std__forward_list__pop_front using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#c2410c' title '  peer std::forward_list::pop_front', \
     $Stack_int___pop_std__stack__pop using 1:2 with linespoints lw 1.5 ps 0.6 dt 3 pt 4 lc rgb '#c2410c' title '  peer std::stack::pop', \
     $Stack_int___display using 1:2 with linespoints lw 1.5 ps 0.6 dt 1 pt 7 lc rgb '#15803d' title 'Stack<int>::display', \
     $Stack_int___display_std__forward_list__printed_element_by_element using 1:2 with linespoints lw 1.5 ps 0.6 dt 2 pt 6 lc rgb '#15803d' title '  peer std::forward_list, printed element by element'
unset multiplot
