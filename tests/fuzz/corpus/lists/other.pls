[playlist]
File2=http://b.example/2
Title2=B
file1=mms://a.example/1
VelmoraId1=a-1
NumberOfEntries=2
