# bench --long: the standard bench on 20,000 frames of 320 x 240, against 2000 of the same frames.
long=1
source "$here/standard.sh"
